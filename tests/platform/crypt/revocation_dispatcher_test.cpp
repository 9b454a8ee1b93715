/*
 * Drives RevocationDispatcher against two real test provider libraries, with the provider list
 * held in memory and the certificates issued by a test CA. The fixture copies both provider builds
 * into the install folder, registers names in the list and calls Verify. The providers' shared
 * call log under the root then shows which libraries were loaded and what each one was handed. The
 * tests cover registration rules, refusal of unusable libraries, hand-over of unchecked
 * certificates to the next provider, index translation, the user record and status block checks.
 */
#include "platform/crypt/dispatcher/revocation_dispatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <list>
#include <map>
#include <sstream>

#include "platform/text.h"
#include "tests/platform/crypt/crypt_test_pki.h"

namespace {

using platform::crypt::ProviderLibraries;
using platform::crypt::ProviderListStore;
using platform::crypt::RevocationDispatcher;

// A provider list held in memory, in place of the machine registry.
class MemoryProviderList : public ProviderListStore {
  public:
    explicit MemoryProviderList(std::filesystem::path folder) : folder_(std::move(folder)) {}
    platform::crypt::Result<std::vector<std::u16string>> Read(uint32_t encoding,
                                                              std::string_view function) override {
        // operator[] inserts an empty list for an unknown key, so reading a list nobody wrote
        // succeeds with no names rather than failing.
        return lists_[Key(encoding, function)];
    }
    platform::ErrorCode Write(uint32_t encoding, std::string_view function,
                              const std::vector<std::u16string>& names) override {
        // Replaces the whole list under the key; later reads return exactly these names in this
        // order.
        lists_[Key(encoding, function)] = names;
        return platform::kErrorSuccess;
    }
    // Registered names are looked up in this folder, the fixture's install_; a library outside it
    // counts as none.
    std::filesystem::path InstallFolder() override { return folder_; }

  private:
    // Keeps lists for different encodings and functions apart; with X509_ASN_ENCODING (1) and
    // kFunction the key is "1/CertDllVerifyRevocation".
    static std::string Key(uint32_t encoding, std::string_view function) {
        return std::to_string(encoding) + "/" + std::string(function);
    }
    std::filesystem::path folder_;
    std::map<std::string, std::vector<std::u16string>> lists_;
};

// Registrations are stored under this name, and the dispatcher finds them there when it calls the
// providers' exported function of the same name.
constexpr char kFunction[] = "CertDllVerifyRevocation";

// CryptoAPI passes contexts as an array of untyped pointers.
void** AsArgument(const CERT_CONTEXT** contexts) {
    // The API takes a non-const void**, so the const is cast away; the test providers only read
    // the contexts.
    return reinterpret_cast<void**>(const_cast<CERT_CONTEXT**>(contexts));
}

class DispatcherTest : public ::testing::Test {
  protected:
    // Runs before each test. The two provider builds are copied under fixed names into the install
    // folder, where the later registrations of alpha.dll and beta.dll find them, as the call logs
    // show.
    void SetUp() override {
        std::filesystem::create_directories(install_);
        std::filesystem::copy_file(STWK_TEST_PROVIDER_ALPHA, install_ / "libalpha.so");
        std::filesystem::copy_file(STWK_TEST_PROVIDER_BETA, install_ / "libbeta.so");
        // Filled here, after the folders exist; every Make call issues its certificate from this
        // CA.
        ca_.emplace(
            stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Dispatch CA", stwtest::KeyAlg::EcP256));
    }

    // A certificate whose subject carries the markers the test providers react to.
    const CERT_CONTEXT* Make(const std::string& name) {
        // The marker goes into the subject common name, so it is part of the DER bytes the
        // providers search.
        stwtest::CertSpec spec;
        spec.subject = "/CN=" + name;
        spec.key = stwtest::KeyAlg::EcP256;
        auto issued = ca_->Issue(name, spec);
        std::string der = stwtest::ReadFileBytes(issued.der);
        // std::list keeps each block at a fixed address as more are added, so context pointers
        // returned earlier stay valid; each context points into its own block's der bytes.
        auto& block = blocks_.emplace_back();
        block.der.assign(der.begin(), der.end());
        block.context.dwCertEncodingType = X509_ASN_ENCODING;
        block.context.pbCertEncoded = block.der.data();
        block.context.cbCertEncoded = static_cast<DWORD>(block.der.size());
        return &block.context;
    }

    // Appends by default. Because this is an ASSERT inside a helper, a failure ends only this
    // call, not the test.
    void Register(std::u16string_view name, uint32_t index = CRYPT_REGISTER_LAST_INDEX) {
        ASSERT_EQ(platform::crypt::RegisterDefaultProvider(list_, X509_ASN_ENCODING, kFunction,
                                                           index, name),
                  platform::kErrorSuccess);
    }

    struct Outcome {
        BOOL result;
        CERT_REVOCATION_STATUS status;
        platform::ErrorCode error;
    };
    Outcome Verify(std::vector<const CERT_CONTEXT*> certs) {
        Outcome out{};
        // A full-size block, so no status field is held back as in the 16-byte case below.
        out.status.cbSize = sizeof(CERT_REVOCATION_STATUS);
        // out.error receives the dispatcher's own error code alongside status.dwError.
        out.result = dispatcher_.Verify(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE,
                                        static_cast<DWORD>(certs.size()), AsArgument(certs.data()),
                                        0, nullptr, &out.status, &out.error);
        return out;
    }

    // Both providers append to this one file, so its lines show loads and calls across providers
    // in the order they happened.
    std::string CallLog() { return stwtest::ReadFileBytes(root_ / "provider-calls.log"); }

    struct Block {
        CERT_CONTEXT context{};
        std::vector<BYTE> der;
    };
    // Members are built in declaration order: install_ needs root_, list_ needs install_, and
    // dispatcher_ needs list_ and libraries_, so reordering them would use members before they
    // exist.
    stwtest::TempRoot root_;
    std::filesystem::path install_ = root_ / "opt/stellwick";
    std::optional<stwtest::TestCa> ca_;
    std::list<Block> blocks_;
    MemoryProviderList list_{install_};
    ProviderLibraries libraries_;
    RevocationDispatcher dispatcher_{list_, libraries_};
};

// No provider is registered yet, so the dispatcher has nobody to ask.
TEST_F(DispatcherTest, NoProviderAnswersNoRevocationDll) {
    auto out = Verify({Make("plain")});
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.status.dwError, CRYPT_E_NO_REVOCATION_DLL);
    EXPECT_EQ(out.error, CRYPT_E_NO_REVOCATION_DLL);
    EXPECT_EQ(out.status.dwIndex, 0u);
    // Registered names whose library is missing, unsafe or outside the folder count as none.
    Register(u"missing.dll");
    Register(u"libbeta.so");
    // Mode 0777 makes the copy writable by anyone; the expectation below shows the dispatcher then
    // skips it.
    std::filesystem::permissions(install_ / "libbeta.so", std::filesystem::perms(0777));
    out = Verify({Make("plain2")});
    EXPECT_EQ(out.status.dwError, CRYPT_E_NO_REVOCATION_DLL);
    // Each provider logs "load" as it is loaded, so an empty log shows neither file was even
    // loaded.
    EXPECT_EQ(CallLog(), "");
}

TEST_F(DispatcherTest, RegistrationKeepsOrderAndNeverDuplicates) {
    Register(u"alpha.dll");
    // FIRST_INDEX puts beta ahead of the already registered alpha, giving the order checked below.
    Register(u"beta.dll", CRYPT_REGISTER_FIRST_INDEX);
    // The duplicate check ignores case: ALPHA.DLL matches alpha.dll even when asked for at a
    // different index.
    EXPECT_EQ(platform::crypt::RegisterDefaultProvider(list_, X509_ASN_ENCODING, kFunction, 0,
                                                       u"ALPHA.DLL"),
              platform::kErrorFileExists);
    EXPECT_EQ(*list_.Read(X509_ASN_ENCODING, kFunction),
              (std::vector<std::u16string>{u"beta.dll", u"alpha.dll"}));
    // Empty names, parent steps, absolute paths, backslash folders and names starting with a dot
    // are each refused.
    for (std::u16string_view bad : {u"", u"../x.dll", u"/abs/x.dll", u"dir\\x.dll", u".x.dll"}) {
        EXPECT_EQ(
            platform::crypt::RegisterDefaultProvider(list_, X509_ASN_ENCODING, kFunction, 0, bad),
            platform::kErrorInvalidParameter);
    }
    // Unregistering ignores case too; the second attempt finds nothing left to remove.
    EXPECT_EQ(platform::crypt::UnregisterDefaultProvider(list_, X509_ASN_ENCODING, kFunction,
                                                         u"Beta.dll"),
              platform::kErrorSuccess);
    EXPECT_EQ(platform::crypt::UnregisterDefaultProvider(list_, X509_ASN_ENCODING, kFunction,
                                                         u"beta.dll"),
              platform::kErrorFileNotFound);
    EXPECT_EQ(*list_.Read(X509_ASN_ENCODING, kFunction),
              (std::vector<std::u16string>{u"alpha.dll"}));

    // The first provider answers; the second is not asked; each library loads once.
    auto out = Verify({Make("good")});
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.error, 0u);
    // The second call reuses the loaded library: the log has one load line and two call lines.
    EXPECT_TRUE(Verify({Make("good2")}).result);
    EXPECT_EQ(CallLog(),
              "load alpha\ncall alpha count=1 uid=0 user=-\ncall alpha count=1 uid=0 user=-\n");
}

TEST_F(DispatcherTest, NoCheckHandsTheRestToTheNextProvider) {
    Register(u"alpha.dll");
    Register(u"beta.dll");
    // Alpha answers for the first certificate and cannot check the second. The dispatcher
    // therefore hands beta the rest of the array from that index: 3 minus 1 leaves count=2.
    auto out = Verify({Make("first"), Make("unknown-to-alpha"), Make("third")});
    EXPECT_TRUE(out.result);
    EXPECT_EQ(CallLog(),
              "load alpha\ncall alpha count=3 uid=0 user=-\nload beta\n"
              "call beta count=2 uid=0 user=-\n");

    // Beta revokes the third: the index counts in the caller's array.
    out = Verify({Make("one"), Make("unknown-to-alpha2"), Make("revoked-by-beta")});
    // Beta sees the third certificate at its own index 1; adding back the 1 certificate it was not
    // handed gives 2. dwReason 1 is the value the test provider sets.
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.status.dwError, CRYPT_E_REVOKED);
    EXPECT_EQ(out.error, CRYPT_E_REVOKED);
    EXPECT_EQ(out.status.dwIndex, 2u);
    EXPECT_EQ(out.status.dwReason, 1u);
}

TEST_F(DispatcherTest, RevokedStopsAndUncheckedFallsThrough) {
    Register(u"alpha.dll");
    Register(u"beta.dll");
    // Alpha revokes at index 1 and the dispatcher stops there: beta is never loaded.
    auto revoked = Verify({Make("a"), Make("revoked-by-alpha")});
    EXPECT_FALSE(revoked.result);
    EXPECT_EQ(revoked.status.dwError, CRYPT_E_REVOKED);
    EXPECT_EQ(revoked.status.dwIndex, 1u);
    EXPECT_EQ(CallLog(), "load alpha\ncall alpha count=2 uid=0 user=-\n");

    // Both providers leave the second certificate unchecked. Alpha reports it at index 1, and beta
    // at index 0 of the one-element rest, which maps back to 1.
    auto nobody = Verify({Make("b"), Make("c unknown-to-alpha unknown-to-beta")});
    EXPECT_FALSE(nobody.result);
    EXPECT_EQ(nobody.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_EQ(nobody.status.dwIndex, 1u);
}

// The user type passes the record instead of an array, with 0 as the count argument; the record's
// own count is what the providers log. Alpha cannot check the first certificate, so beta gets a
// record sliced from index 0, which still holds both certificates and the same user name.
TEST_F(DispatcherTest, UserRecordIsHandedOverSliced) {
    Register(u"alpha.dll");
    Register(u"beta.dll");
    std::vector<const CERT_CONTEXT*> certs = {Make("x unknown-to-alpha"), Make("y")};
    STWK_USER_REVOCATION_RECORD record{u"HOST\\someone", 2, certs.data()};
    CERT_REVOCATION_STATUS status{};
    // 16 bytes cover cbSize, dwIndex, dwError and dwReason; this size is accepted, unlike the 12
    // used below.
    status.cbSize = 16;
    status.fHasFreshnessTime = 7;  // beyond a 16-byte block: never written
    platform::ErrorCode error = 0;
    EXPECT_TRUE(dispatcher_.Verify(X509_ASN_ENCODING, STWK_USER_REVOCATION_TYPE, 0,
                                   reinterpret_cast<void**>(&record), 0, nullptr, &status, &error));
    EXPECT_EQ(status.fHasFreshnessTime, 7);
    EXPECT_EQ(CallLog(),
              "load alpha\ncall alpha count=2 uid=0 user=HOST\\someone\nload beta\n"
              "call beta count=2 uid=0 user=HOST\\someone\n");
}

// 12 bytes stop before dwReason, so the block is refused with E_INVALIDARG, as is a null status.
// The empty log shows both checks come before any provider is loaded.
TEST_F(DispatcherTest, BadStatusBlockIsRefused) {
    Register(u"alpha.dll");
    CERT_REVOCATION_STATUS status{};
    status.cbSize = 12;
    const CERT_CONTEXT* cert = Make("z");
    platform::ErrorCode error = 0;
    EXPECT_FALSE(dispatcher_.Verify(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1,
                                    AsArgument(&cert), 0, nullptr, &status, &error));
    EXPECT_EQ(error, E_INVALIDARG);
    EXPECT_FALSE(dispatcher_.Verify(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1,
                                    AsArgument(&cert), 0, nullptr, nullptr, &error));
    EXPECT_EQ(CallLog(), "");
}

}  // namespace
