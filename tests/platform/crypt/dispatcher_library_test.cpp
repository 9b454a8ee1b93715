// The dispatcher library as applications see it: its C interface, the machine registry, and
// providers loaded from the install folder into programs of any user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/crypt/revocation_api.h"
#include "platform/impersonation.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace {

namespace registry = platform::registry;

constexpr char kFunction[] = "CertDllVerifyRevocation";
constexpr std::u16string_view kListKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\OID\\EncodingType 1\\"
    u"CertDllVerifyRevocation\\DEFAULT";

class DispatcherLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(install_);
        std::filesystem::copy_file(STWK_TEST_PROVIDER_ALPHA, install_ / "libalpha.so");
        std::filesystem::copy_file(STWK_TEST_PROVIDER_BETA, install_ / "libbeta.so");
        registry::Key key;
        ASSERT_EQ(
            registry::Key::Create(registry::Root::LocalMachine, platform::kSystemKeyPath, key),
            platform::kErrorSuccess);
        ASSERT_EQ(key.SetString(platform::kInstallPathValue, install_.u16string()),
                  platform::kErrorSuccess);
        ca_.emplace(
            stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Library CA", stwtest::KeyAlg::EcP256));
        // The providers log here; applications of every user append to it.
        stwtest::WriteFileBytes(log_, "");
        chmod(log_.c_str(), 0666);
    }

    std::string Cert(const std::string& name) {
        stwtest::CertSpec spec;
        spec.subject = "/CN=" + name;
        spec.key = stwtest::KeyAlg::EcP256;
        return ca_->Issue(name, spec).der.string();
    }

    static BOOL Register(std::u16string_view dll, DWORD index = CRYPT_REGISTER_LAST_INDEX) {
        std::u16string name(dll);
        return CryptRegisterDefaultOIDFunction(X509_ASN_ENCODING, kFunction, index, name.c_str());
    }

    std::vector<std::u16string> RegisteredList() {
        registry::Key key;
        std::vector<std::u16string> names;
        if (registry::Key::Open(registry::Root::LocalMachine, kListKey, registry::Access::Read,
                                key) == platform::kErrorSuccess)
            key.GetMultiString(u"Dll", names);
        return names;
    }

    stwtest::CommandResult Client(std::vector<std::string> args,
                                  std::optional<stwtest::RunAs> as = std::nullopt) {
        args.insert(args.begin(), STWK_REVOCATION_CLIENT);
        return stwtest::RunCommand(args, as);
    }

    stwtest::TempRoot root_;
    std::filesystem::path install_ = root_ / "opt/stellwick";
    std::filesystem::path log_ = root_ / "provider-calls.log";
    std::optional<stwtest::TestCa> ca_;
};

TEST_F(DispatcherLibraryTest, RegisteredProvidersReachANormalUsersApplication) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_TRUE(Register(u"beta.dll"));
    ASSERT_TRUE(Register(u"alpha.dll", CRYPT_REGISTER_FIRST_INDEX));
    EXPECT_FALSE(Register(u"Alpha.DLL"));
    EXPECT_EQ(CryptGetLastError(), platform::kErrorFileExists);
    EXPECT_EQ(RegisteredList(), (std::vector<std::u16string>{u"alpha.dll", u"beta.dll"}));

    auto run =
        Client({Cert("good"), Cert("unknown-to-alpha"), Cert("revoked-by-beta")}, alice.as());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "result=0 index=2 error=80092010 reason=1 last=80092010\n");
    std::string uid = std::to_string(alice.uid);
    EXPECT_EQ(stwtest::ReadFileBytes(log_), "load alpha\ncall alpha count=3 uid=" + uid +
                                                " user=-\nload beta\ncall beta count=2 uid=" + uid +
                                                " user=-\n");

    // The private type 42 record goes through the same hand-over.
    stwtest::WriteFileBytes(log_, "");
    run = Client({"-u", "SYSTEM", Cert("unknown-to-alpha-2"), Cert("fine")}, alice.as());
    EXPECT_EQ(run.out, "result=1 index=0 error=00000000 reason=0 last=00000000\n");
    EXPECT_EQ(stwtest::ReadFileBytes(log_),
              "load alpha\ncall alpha count=2 uid=" + uid +
                  " user=SYSTEM\nload beta\ncall beta count=2 uid=" + uid + " user=SYSTEM\n");
}

TEST_F(DispatcherLibraryTest, WithoutProvidersTheAnswerIsNoRevocationDll) {
    auto run = Client({Cert("any")});
    EXPECT_EQ(run.out, "result=0 index=0 error=80092011 reason=0 last=80092011\n");

    ASSERT_TRUE(Register(u"alpha.dll"));
    EXPECT_TRUE(CryptUnregisterDefaultOIDFunction(X509_ASN_ENCODING, kFunction, u"ALPHA.dll"));
    EXPECT_TRUE(RegisteredList().empty());
    EXPECT_FALSE(CryptUnregisterDefaultOIDFunction(X509_ASN_ENCODING, kFunction, u"alpha.dll"));
    EXPECT_EQ(CryptGetLastError(), platform::kErrorFileNotFound);
    run = Client({Cert("any2")});
    EXPECT_EQ(run.out, "result=0 index=0 error=80092011 reason=0 last=80092011\n");

    // Registered, but without an install folder nothing can be loaded.
    ASSERT_TRUE(Register(u"alpha.dll"));
    registry::Key key;
    ASSERT_EQ(registry::Key::Open(registry::Root::LocalMachine, platform::kSystemKeyPath,
                                  registry::Access::Write, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.DeleteValue(platform::kInstallPathValue), platform::kErrorSuccess);
    run = Client({Cert("any3")});
    EXPECT_EQ(run.out, "result=0 index=0 error=80092011 reason=0 last=80092011\n");
    EXPECT_EQ(stwtest::ReadFileBytes(log_), "");
}

// The list is kept in this process between calls; what another process changes reaches the
// very next call.
TEST_F(DispatcherLibraryTest, AListChangedByAnotherProcessReachesTheNextCall) {
    ASSERT_TRUE(Register(u"alpha.dll"));
    const std::string der = stwtest::ReadFileBytes(Cert("revoked-by-beta"));
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    ASSERT_NE(context, nullptr);
    void* contexts[] = {const_cast<CERT_CONTEXT*>(context)};
    auto check = [&] {
        CERT_REVOCATION_STATUS status{};
        status.cbSize = sizeof status;
        CertVerifyRevocation(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0,
                             nullptr, &status);
        return status.dwError;
    };
    auto stwreg = [](std::vector<std::string> args) {
        args.insert(args.begin(), stwtest::BuildTool("tools/stwreg/stwreg"));
        return stwtest::RunCommand(args).exit_code;
    };
    const std::string list_key =
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Cryptography\\OID\\"
        "EncodingType 1\\CertDllVerifyRevocation\\DEFAULT";

    EXPECT_EQ(check(), 0u) << "alpha knows nothing against it";
    EXPECT_EQ(check(), 0u);
    ASSERT_EQ(stwreg({"add", list_key, "/v", "Dll", "/t", "REG_MULTI_SZ", "/d", "beta.dll"}), 0);
    EXPECT_EQ(check(), CRYPT_E_REVOKED) << "beta answers now";
    ASSERT_EQ(stwreg({"delete", "HKLM\\Software\\Tallowmere\\Quorvane", "/v", "InstallPath"}), 0);
    EXPECT_EQ(check(), CRYPT_E_NO_REVOCATION_DLL) << "no folder to load providers from";
    const std::string call = " count=1 uid=" + std::to_string(geteuid()) + " user=-\n";
    EXPECT_EQ(stwtest::ReadFileBytes(log_), "load alpha\ncall alpha" + call + "call alpha" + call +
                                                "load beta\ncall beta" + call);
    CertFreeCertificateContext(context);
}

// A program that loads the dispatcher by name and unloads it after a check gets both the
// dispatcher and the provider it loaded unmapped, and a second load works as the first.
TEST_F(DispatcherLibraryTest, UnloadingTheDispatcherUnloadsItAndItsProviders) {
    ASSERT_TRUE(Register(u"alpha.dll"));
    auto run = stwtest::RunCommand(
        {STWK_UNLOAD_CLIENT, STWK_DISPATCHER_LIBRARY, Cert("revoked-by-alpha"), "/libalpha.so"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "round 1: result=0 error=80092010 loaded=1,1 closed=0 mapped=0,0\n"
              "round 2: result=0 error=80092010 loaded=1,1 closed=0 mapped=0,0\n");
    EXPECT_EQ(stwtest::ReadFileBytes(log_),
              "load alpha\ncall alpha count=1 uid=" + std::to_string(geteuid()) +
                  " user=-\nload alpha\ncall alpha count=1 uid=" + std::to_string(geteuid()) +
                  " user=-\n");
}

TEST_F(DispatcherLibraryTest, ANormalUserCannotRegister) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    std::thread as_alice([&] {
        platform::Impersonation alice_thread(alice.uid, alice.gid);
        ASSERT_TRUE(alice_thread.ok());
        EXPECT_FALSE(Register(u"alpha.dll"));
        EXPECT_EQ(CryptGetLastError(), platform::kErrorAccessDenied);
    });
    as_alice.join();
    EXPECT_TRUE(RegisteredList().empty());
    EXPECT_FALSE(
        CryptRegisterDefaultOIDFunction(X509_ASN_ENCODING, kFunction, 0, u"/tmp/evil.dll"));
    EXPECT_EQ(CryptGetLastError(), platform::kErrorInvalidParameter);
    EXPECT_FALSE(CryptRegisterDefaultOIDFunction(X509_ASN_ENCODING, nullptr, 0, u"a.dll"));
}

TEST_F(DispatcherLibraryTest, ContextsFromDer) {
    std::string der = stwtest::ReadFileBytes(Cert("context"));
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, bytes, static_cast<DWORD>(der.size()));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->dwCertEncodingType, X509_ASN_ENCODING);
    ASSERT_EQ(context->cbCertEncoded, der.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context->pbCertEncoded), der.size()), der);
    EXPECT_NE(context->pbCertEncoded, bytes);  // a copy of its own
    EXPECT_EQ(CertDuplicateCertificateContext(context), context);
    EXPECT_TRUE(CertFreeCertificateContext(context));
    EXPECT_EQ(context->cbCertEncoded, der.size());  // one reference is left
    EXPECT_TRUE(CertFreeCertificateContext(context));
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));

    EXPECT_EQ(
        CertCreateCertificateContext(X509_ASN_ENCODING, bytes, static_cast<DWORD>(der.size() - 1)),
        nullptr);
    EXPECT_EQ(CryptGetLastError(), CRYPT_E_ASN1_ERROR);
    const BYTE garbage[] = {0x30, 0x03, 0x02, 0x01};
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, garbage, sizeof garbage), nullptr);
    EXPECT_EQ(CryptGetLastError(), CRYPT_E_ASN1_ERROR);
    EXPECT_EQ(
        CertCreateCertificateContext(PKCS_7_ASN_ENCODING, bytes, static_cast<DWORD>(der.size())),
        nullptr);
    EXPECT_EQ(CryptGetLastError(), E_INVALIDARG);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 10), nullptr);

    stwtest::WriteFileBytes(root_ / "garbage.der", "not a certificate");
    auto run = Client({(root_ / "garbage.der").string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.out.find("error=80093100"), std::string::npos) << run.out;
}

// Stores as an application makes them, searched for a certificate's issuer.
TEST_F(DispatcherLibraryTest, StoresHoldAndFindIssuers) {
    auto other =
        stwtest::TestCa::CreateRoot(root_ / "other", "/CN=Other CA", stwtest::KeyAlg::EcP256);
    const auto context_of = [](const std::filesystem::path& file) {
        const std::string der = stwtest::ReadFileBytes(file);
        return CertCreateCertificateContext(X509_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(der.data()),
                                            static_cast<DWORD>(der.size()));
    };
    const auto add = [](HCERTSTORE store, PCCERT_CONTEXT cert, PCCERT_CONTEXT* held = nullptr) {
        return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert->pbCertEncoded,
                                                cert->cbCertEncoded, CERT_STORE_ADD_USE_EXISTING,
                                                held);
    };
    PCCERT_CONTEXT leaf = context_of(Cert("leaf"));
    PCCERT_CONTEXT ca = context_of(ca_->self().der);
    PCCERT_CONTEXT other_ca = context_of(other.self().der);
    ASSERT_TRUE(leaf && ca && other_ca);

    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(CertFindCertificateInStore(memory, X509_ASN_ENCODING, 0, CERT_FIND_ISSUER_OF, leaf,
                                         nullptr),
              nullptr);
    EXPECT_EQ(CryptGetLastError(), CRYPT_E_NOT_FOUND);
    PCCERT_CONTEXT held = nullptr;
    ASSERT_TRUE(add(memory, other_ca));
    ASSERT_TRUE(add(memory, ca, &held));
    ASSERT_TRUE(add(memory, ca));  // held once
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->hCertStore, memory);
    CertFreeCertificateContext(held);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(memory, X509_ASN_ENCODING, ca->pbCertEncoded,
                                                  ca->cbCertEncoded, 4, nullptr));
    EXPECT_EQ(CryptGetLastError(), E_INVALIDARG);

    PCCERT_CONTEXT found = CertFindCertificateInStore(memory, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_ISSUER_OF, leaf, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(found->pbCertEncoded), found->cbCertEncoded),
        stwtest::ReadFileBytes(ca_->self().der));
    // The store lives on for the context found in it; the next find frees the previous one.
    EXPECT_TRUE(CertCloseStore(memory, 0));
    EXPECT_EQ(
        CertFindCertificateInStore(found->hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ISSUER_OF,
                                   leaf, CertDuplicateCertificateContext(found)),
        nullptr);
    EXPECT_EQ(CryptGetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_EQ(CertFindCertificateInStore(found->hCertStore, X509_ASN_ENCODING, 0, 0, leaf, nullptr),
              nullptr);
    EXPECT_EQ(CryptGetLastError(), E_INVALIDARG);
    CertFreeCertificateContext(found);

    // A file store holds the file's certificates: PEM ones, or one DER certificate.
    const std::string pem =
        stwtest::ReadFileBytes(other.self().cert) + stwtest::ReadFileBytes(ca_->self().cert);
    stwtest::WriteFileBytes(root_ / "bundle.pem", pem);
    for (const auto& file : {root_ / "bundle.pem", ca_->self().der}) {
        const std::u16string name = file.u16string();
        HCERTSTORE store =
            CertOpenStore(CERT_STORE_PROV_FILENAME_W, 0, 0, CERT_STORE_READONLY_FLAG, name.c_str());
        ASSERT_NE(store, nullptr) << file;
        PCCERT_CONTEXT issuer = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                           CERT_FIND_ISSUER_OF, leaf, nullptr);
        EXPECT_NE(issuer, nullptr) << file;
        CertFreeCertificateContext(issuer);
        CertCloseStore(store, 0);
    }
    stwtest::WriteFileBytes(root_ / "garbage.pem", "not a certificate");
    for (const auto& [file, error] :
         {std::pair{root_ / "none.pem", DWORD{platform::kErrorFileNotFound}},
          std::pair{root_ / "garbage.pem", DWORD{CRYPT_E_ASN1_ERROR}}}) {
        const std::u16string name = file.u16string();
        EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_FILENAME_W, 0, 0, 0, name.c_str()), nullptr);
        EXPECT_EQ(CryptGetLastError(), error) << file;
    }

    // A system store must exist to be opened for reading; one opened to write keeps what is
    // added.
    const DWORD user = CERT_SYSTEM_STORE_CURRENT_USER;
    EXPECT_EQ(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, user | CERT_STORE_READONLY_FLAG, u"Partners"),
        nullptr);
    EXPECT_EQ(CryptGetLastError(), platform::kErrorFileNotFound);
    HCERTSTORE writable = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, user, u"Partners");
    ASSERT_NE(writable, nullptr);
    ASSERT_TRUE(add(writable, ca));
    CertCloseStore(writable, 0);
    HCERTSTORE partners =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, user | CERT_STORE_READONLY_FLAG, u"Partners");
    ASSERT_NE(partners, nullptr);
    EXPECT_FALSE(add(partners, other_ca));
    found = CertFindCertificateInStore(partners, X509_ASN_ENCODING, 0, CERT_FIND_ISSUER_OF, leaf,
                                       nullptr);
    EXPECT_NE(found, nullptr);
    CertFreeCertificateContext(found);
    CertCloseStore(partners, 0);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0, u"Partners"), nullptr);
    EXPECT_EQ(CryptGetLastError(), E_INVALIDARG);

    for (PCCERT_CONTEXT context : {leaf, ca, other_ca})
        CertFreeCertificateContext(context);
}

}  // namespace
