// The store functions against real store folders holding certificates made by openssl, and the
// trusted-VA list that they feed.
#include <openssl/pem.h>

#include <filesystem>

#include "common/cert/cert_lookup.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/private_key.h"
#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/support/test_pki.h"

namespace stellcon_test {
namespace {

namespace fs = std::filesystem;
using platform::crypt::Certificate;
using platform::crypt::CertStore;
using platform::crypt::StoreLocation;
using platform::crypt::StoreOpen;

// Filled by CollectStore during EnumSystemStores. It is never cleared, so it holds the names from
// every call in this process.
std::vector<std::u16string> store_names;
int32_t CollectStore(const char16_t* name, int32_t length) {
    // The reported length counts the terminating NUL, which is dropped here.
    store_names.emplace_back(name, static_cast<size_t>(length) - 1);
    // Returns -1 for each name; the listing test expects all three names after this, so the
    // enumeration goes on.
    return -1;
}

// The hex of a big-endian serial with its bytes in the other order.
std::u16string ReversedHex(const std::string& hex) {
    std::string reversed;
    // Walks pairs from the end, so "0A1B2C" becomes "2C1B0A". Because at is unsigned, the loop
    // stops once at falls below 2, here at 0.
    for (size_t at = hex.size(); at >= 2; at -= 2)
        reversed += hex.substr(at - 2, 2);
    return platform::Utf8ToUtf16(reversed);
}

// In the machine's "My": a certificate with its private key and one without; "CA" holds the
// issuing CA; "Team Certs" is a store of the machine's own naming.
class StoresTest : public testing::Test {
  protected:
    void SetUp() override {
        // Needs root, since every store used is a machine store.
        STWK_REQUIRE_ROOT();
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "pki", "/CN=Store Test CA"));
        stwtest::CertSpec spec;
        spec.subject = "/CN=Bravo Signer";
        signer_ = ca_->Issue("signer", spec);
        spec.subject = "/CN=Alpha Plain";
        plain_ = ca_->Issue("plain", spec);
        Add(u"My", signer_.der);
        Add(u"My", plain_.der);
        Add(u"CA", ca_->self().der);
        // plain_ is added to both "My" and "Team Certs", so one certificate sits in two stores.
        Add(u"Team Certs", plain_.der);
        // The key is attached to the stored copy, found by comparing DER bytes. Only the signer
        // gets a private key; plain has none.
        auto stored = CertStore::OpenSystem(u"My", StoreLocation::kLocalMachine,
                                            StoreOpen::kReadOnlyExisting);
        ASSERT_TRUE(stored);
        for (const Certificate& cert : stored->Certificates()) {
            if (cert.der() == Load(signer_.der).der()) {
                ASSERT_EQ(platform::crypt::StorePrivateKey(cert, ReadKey(signer_.key).get()),
                          platform::kErrorSuccess);
            }
        }
    }
    static Certificate Load(const fs::path& file) { return *Certificate::FromChosenFile(file); }
    static platform::crypt::EvpPkeyPtr ReadKey(const fs::path& file) {
        const std::string pem = stwtest::ReadFileBytes(file);
        // A memory BIO over the PEM text; no password callback or passphrase is passed to the
        // read.
        platform::crypt::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        return platform::crypt::EvpPkeyPtr(
            PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }
    static void Add(std::u16string_view store, const fs::path& der) {
        auto opened =
            CertStore::OpenSystem(store, StoreLocation::kLocalMachine, StoreOpen::kReadWrite);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->Add(Load(der)));
    }
    // Names the certificate by a record's issuer, public key and serial texts, as the console
    // passes them.
    int32_t TrustFromStore(const char* store, const Record& r) {
        return TrustCertFromStoreExA(store, Utf8(r.issuer).c_str(), Utf8(r.public_key).c_str(),
                                     Utf8(r.serial).c_str());
    }

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
    stwtest::IssuedCert signer_;
    stwtest::IssuedCert plain_;
};

TEST_F(StoresTest, ListsTheStoresThatExistSearchStoresFirst) {
    // Lists only the machine stores that SetUp filled, in sorted order, and returns 1.
    EXPECT_EQ(EnumSystemStores(CollectStore), 1);
    EXPECT_EQ(store_names, (std::vector<std::u16string>{u"CA", u"My", u"Team Certs"}));
}

// Records by display name, with the texts the settings and the service name certificates by.
TEST_F(StoresTest, CertificatesOfAStoreAreRecordsOfTheSharedIdentity) {
    Collected().clear();
    ASSERT_EQ(EnumCertsInStoreA("My", Collect), 1);
    // Both certificates of "My" are listed, the one without a key included.
    ASSERT_EQ(Collected().size(), 2u);
    // Records come sorted by display name, so "Alpha Plain" is first although the signer was added
    // first.
    const Record& plain = Collected()[0];
    // Every field matches the identity the shared lookup code builds for the same certificate and
    // store.
    EXPECT_EQ(plain, FromIdentity(common::MakeCertIdentity(u"My", Load(plain_.der))));
    EXPECT_EQ(plain.display, u"Alpha Plain");
    // The serial text is the certificate's serial hex with its byte order reversed.
    EXPECT_EQ(plain.serial, ReversedHex(plain_.serial_hex));
    EXPECT_EQ(Collected()[1].display, u"Bravo Signer");
    Collected().clear();
    // An unknown store returns 0 and never calls the callback.
    EXPECT_EQ(EnumCertsInStoreA("Nowhere", Collect), 0);
    EXPECT_TRUE(Collected().empty());
}

TEST_F(StoresTest, KeyCertificatesAreThoseWithAUsablePrivateKey) {
    int32_t result = 0;
    // Only the signer, the one SetUp gave a private key, is listed.
    const auto listed = CollectRecords(EnumPKCertsInStore, &result);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], FromIdentity(common::MakeCertIdentity(u"My", Load(signer_.der))));

    // Deleting the .key files from the store folder leaves no certificate with a usable key, and
    // the empty listing then returns 0.
    for (const auto& entry : fs::directory_iterator(
             *CertStore::SystemStoreFolder(u"My", StoreLocation::kLocalMachine))) {
        if (entry.path().extension() == ".key")
            fs::remove(entry.path());
    }
    EXPECT_TRUE(CollectRecords(EnumPKCertsInStore, &result).empty());
    EXPECT_EQ(result, 0);
}

TEST_F(StoresTest, TrustedVAsComeFromStoresAndFilesOnceEach) {
    Collected().clear();
    EnumCertsInStoreA("My", Collect);
    // Alpha Plain, first in display order.
    const Record plain = Collected()[0];
    // Trusting requires the certificate to be in the named store, so the same identity named
    // against "CA" fails.
    EXPECT_EQ(TrustFromStore("CA", plain), 0) << "not in that store";
    Record unknown = plain;
    // A serial that matches no certificate fails, and so do empty texts.
    unknown.serial = u"7777";
    EXPECT_EQ(TrustFromStore("My", unknown), 0);
    EXPECT_EQ(TrustCertFromStoreExA("My", "", "", ""), 0);
    EXPECT_EQ(TrustFromStore("My", plain), 1);
    // Trusting the same certificate again still returns 1 but adds no second entry.
    EXPECT_EQ(TrustFromStore("My", plain), 1);
    EXPECT_EQ(TrustCertFromFileA(signer_.der.c_str()), 1);
    // The signer read from its DER file and again from its PEM file counts as one entry, so the
    // list ends with two.
    EXPECT_EQ(TrustCertFromFileA(signer_.cert.c_str()), 1) << "the same certificate in PEM";
    stwtest::WriteFileBytes(root_ / "garbage.cer", "not a certificate");
    // A file that does not parse, a missing file and null all return 0.
    EXPECT_EQ(TrustCertFromFileA((root_ / "garbage.cer").c_str()), 0);
    EXPECT_EQ(TrustCertFromFileA((root_ / "missing.cer").c_str()), 0);
    EXPECT_EQ(TrustCertFromFileA(nullptr), 0);

    auto trusted = CollectRecords(EnumTrustedCerts);
    ASSERT_EQ(trusted.size(), 2u);
    // The trusted list is also sorted by display name.
    EXPECT_EQ(trusted[0].display, u"Alpha Plain");
    EXPECT_EQ(trusted[0].serial, plain.serial);
    EXPECT_EQ(trusted[1].display, u"Bravo Signer");

    // Indexes run from 0 to count - 1, so 2 and -1 are out of range and return 0. Index 0 removes
    // Alpha Plain and leaves the signer.
    EXPECT_EQ(RemoveCertExA(2), 0);
    EXPECT_EQ(RemoveCertExA(-1), 0);
    EXPECT_EQ(RemoveCertExA(0), 1);
    trusted = CollectRecords(EnumTrustedCerts);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0].display, u"Bravo Signer");
}

}  // namespace
}  // namespace stellcon_test
