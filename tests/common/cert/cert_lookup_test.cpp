/*
 * Tests certificate lookup against real system stores, so each test needs root and a fresh
 * temporary root with its own test CA. Identity fields are checked against what the openssl tool
 * and library produce, then matching, the order in which stores and locations are searched, issuer
 * lookup, stores kept between searches, the self-signed rule and sorted identity listings.
 * Certificates come from the CA as DER files and are added to named stores in the current user or
 * machine location.
 */
#include "common/cert/cert_lookup.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/crypt/name_string.h"
#include "platform/crypt/private_key.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace {

using platform::crypt::Certificate;
using platform::crypt::CertStore;
using platform::crypt::StoreLocation;

// Uppercase, two digits per byte, in input order: bytes 0x0A 0xFF give "0AFF".
std::string Hex(const unsigned char* bytes, size_t size) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

std::string HexFile(const std::filesystem::path& file) {
    const std::string bytes = stwtest::ReadFileBytes(file);
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Reads the issued certificate's DER file and parses it; a parse failure is recorded against the
// file's path.
Certificate Load(const stwtest::IssuedCert& issued) {
    const std::string der = stwtest::ReadFileBytes(issued.der);
    auto cert = Certificate::FromDer({reinterpret_cast<const uint8_t*>(der.data()), der.size()});
    EXPECT_TRUE(cert) << issued.der;
    return *cert;
}

void AddTo(std::u16string_view store_name, StoreLocation location, const Certificate& cert) {
    // Opens the named system store for writing and adds the certificate, stopping this helper at
    // the first failure.
    auto store =
        CertStore::OpenSystem(store_name, location, platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Add(cert));
}

class CertLookup : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        std::filesystem::create_directories(root_ / "root");
        // Each test gets a new self-signed root CA with its files under pki.
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "pki", "/CN=Lookup Root CA/O=Test"));
    }
    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
};

struct SerialCase {
    const char* name;
    uint64_t serial;
    std::u16string hex;  // content octets, least significant first
};

class IdentitySerialTest : public CertLookup, public testing::WithParamInterface<SerialCase> {};

TEST_P(IdentitySerialTest, HexFieldsAsOpensslSeesThem) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=Leaf One/O=Org";
    // The parameter's serial is set on the issued leaf, so its hex form can be compared with the
    // expected octets.
    spec.serial = GetParam().serial;
    const auto issued = ca_->Issue("leaf", spec);
    const Certificate cert = Load(issued);
    const CertIdentity identity = common::MakeCertIdentity(u"My", cert);

    EXPECT_EQ(identity.store_name, u"My");
    EXPECT_EQ(identity.display_name, u"Leaf One");
    EXPECT_EQ(identity.serial, GetParam().hex);

    // The key bits of an RSA key are its RSAPublicKey encoding.
    const auto key_der = root_ / "key.der";
    // The openssl tool writes the public key as PEM, then again as a DER RSAPublicKey, whose hex
    // must equal public_key.
    ASSERT_TRUE(stwtest::Openssl({"x509", "-in", issued.cert.string(), "-noout", "-pubkey", "-out",
                                  (root_ / "pub.pem").string()}));
    ASSERT_TRUE(
        stwtest::Openssl({"rsa", "-pubin", "-in", (root_ / "pub.pem").string(), "-RSAPublicKey_out",
                          "-outform", "DER", "-out", key_der.string()}));
    EXPECT_EQ(platform::Utf16ToUtf8(identity.public_key), HexFile(key_der));

    // The issuer Name of the leaf is the CA's subject, byte for byte.
    FILE* file = std::fopen(ca_->self().cert.c_str(), "r");
    ASSERT_TRUE(file);
    // The CA's PEM certificate is read directly so its subject can be encoded as DER bytes.
    X509* ca_cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_TRUE(ca_cert);
    unsigned char* name = nullptr;
    const int name_size = i2d_X509_NAME(X509_get_subject_name(ca_cert), &name);
    ASSERT_GT(name_size, 0);
    EXPECT_EQ(platform::Utf16ToUtf8(identity.issuer), Hex(name, name_size));
    OPENSSL_free(name);
    X509_free(ca_cert);

    // An identity made from a certificate matches that certificate.
    EXPECT_TRUE(common::CertIdentityMatches(identity, cert));
}

// Expected serials reverse the DER content octets: 0x0AFF is 0A FF and gives "FF0A"; 0x80 needs a
// leading 00 since its top bit is set, so 00 80 gives "8000"; the eight bytes of the long case
// come out reversed.
INSTANTIATE_TEST_SUITE_P(
    Serials, IdentitySerialTest,
    testing::Values(SerialCase{"two_bytes", 0x0AFF, u"FF0A"}, SerialCase{"pad_byte", 0x80, u"8000"},
                    SerialCase{"long", 0x0102030405060708, u"0807060504030201"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CertLookup, MatchingIgnoresStoreAndDisplayNameButNotTheKeyFields) {
    stwtest::CertSpec spec;
    // A subject without CN makes the display name fall back to the whole subject as X500NameString
    // renders it.
    spec.subject = "/O=No Common Name/C=DE";
    const Certificate cert = Load(ca_->Issue("nocn", spec));
    CertIdentity identity = common::MakeCertIdentity(u"CA", cert);
    EXPECT_EQ(identity.display_name, platform::crypt::X500NameString(
                                         X509_get_subject_name(const_cast<X509*>(cert.x509()))));
    identity.store_name = u"Other";
    identity.display_name = u"Other";
    EXPECT_TRUE(common::CertIdentityMatches(identity, cert));
    // Flipping the first digit of each key field in turn, '0' to '1' and anything else to '0',
    // must break the match: an issuer hex starting "30", as a DER SEQUENCE does, becomes "00".
    for (std::u16string CertIdentity::*field :
         {&CertIdentity::issuer, &CertIdentity::public_key, &CertIdentity::serial}) {
        CertIdentity changed = identity;
        (changed.*field)[0] = (changed.*field)[0] == u'0' ? u'1' : u'0';
        EXPECT_FALSE(common::CertIdentityMatches(changed, cert));
    }
}

TEST_F(CertLookup, FindsInStoreOrderThenLocationOrder) {
    const Certificate root_cert = Load(ca_->self());
    // The identity names no store, so the search decides where to look; nothing is found before
    // any store holds the CA.
    const CertIdentity identity = common::MakeCertIdentity(u"", root_cert);
    EXPECT_FALSE(common::FindCertByIdentity(identity));

    AddTo(u"CA", StoreLocation::kCurrentUser, root_cert);
    AddTo(u"Root", StoreLocation::kLocalMachine, root_cert);
    // With the CA in the user's CA store and the machine's Root store, the Root copy wins: store
    // order comes before location order.
    auto found = common::FindCertByIdentity(identity);
    ASSERT_TRUE(found);
    EXPECT_NE(found->origin().string().find("/etc/stellwick/certstores/Root/"), std::string::npos)
        << found->origin();

    // Deleting the Root copy's file makes the next search fall back to the user's CA store,
    // outside /etc/stellwick.
    std::filesystem::remove(found->origin());
    found = common::FindCertByIdentity(identity);
    ASSERT_TRUE(found);
    EXPECT_NE(found->origin().string().find("/certstores/CA/"), std::string::npos)
        << found->origin();
    EXPECT_EQ(found->origin().string().find("/etc/stellwick/"), std::string::npos);
}

TEST_F(CertLookup, AnyStoreIsSearchedAfterTheSearchStores) {
    const Certificate root_cert = Load(ca_->self());
    const CertIdentity identity = common::MakeCertIdentity(u"", root_cert);
    // Partners is not among the search stores, so only FindCertInAnyStore finds it there.
    AddTo(u"Partners", StoreLocation::kCurrentUser, root_cert);
    EXPECT_FALSE(common::FindCertByIdentity(identity));
    auto found = common::FindCertInAnyStore(identity);
    ASSERT_TRUE(found);
    EXPECT_NE(found->origin().string().find("/certstores/Partners/"), std::string::npos)
        << found->origin();

    // Once the machine's Root also holds it, the search stores are tried first and their copy is
    // returned.
    AddTo(u"Root", StoreLocation::kLocalMachine, root_cert);
    found = common::FindCertInAnyStore(identity);
    ASSERT_TRUE(found);
    EXPECT_NE(found->origin().string().find("/etc/stellwick/certstores/Root/"), std::string::npos)
        << found->origin();
}

TEST_F(CertLookup, FindsIssuersInOneStoreOrAllOfThem) {
    const Certificate root_cert = Load(ca_->self());
    stwtest::CertSpec spec;
    spec.subject = "/CN=Leaf";
    const Certificate leaf = Load(ca_->Issue("leaf", spec));
    // No issuer is found before the CA is stored; after it goes into the machine's CA store, the
    // one found is the same certificate as the CA.
    EXPECT_FALSE(common::FindIssuerInSystemStores(leaf));
    AddTo(u"CA", StoreLocation::kLocalMachine, root_cert);
    auto issuer = common::FindIssuerInSystemStores(leaf);
    ASSERT_TRUE(issuer);
    EXPECT_TRUE(issuer->SameAs(root_cert));

    // The CA store opened across locations is expected to be one store here; an empty memory store
    // holds no issuer.
    auto stores = common::OpenStoreInAllLocations(u"CA");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(common::FindIssuerInStore(leaf, stores[0]));
    EXPECT_FALSE(common::FindIssuerInStore(leaf, CertStore::Memory()));
}

// The stores are read once and kept while nothing they were read from changes; each change
// made by another process reaches the next search. A store changed within the last second is
// not kept at all (its times may not move again), so each change here waits that long first.
TEST_F(CertLookup, KeptStoresFollowEveryChangeByAnotherProcess) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=Leaf";
    const Certificate leaf = Load(ca_->Issue("leaf", spec));
    spec.subject = "/CN=Other";
    const stwtest::IssuedCert other = ca_->Issue("other", spec);
    // An unrelated certificate is added first, so the Root store already holds one certificate
    // when ca.cer is changed behind it.
    AddTo(u"Root", StoreLocation::kLocalMachine, Load(other));
    const auto folder = *CertStore::SystemStoreFolder(u"Root", StoreLocation::kLocalMachine);
    const std::string ca_file = (folder / "ca.cer").string();
    // Waits 1.1 seconds, past the one-second window, then checks that the search finds the issuer
    // exactly when ca.cer exists and holds the CA's own DER bytes.
    auto settle = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(common::FindIssuerInSystemStores(leaf).has_value(),
                  std::filesystem::exists(ca_file) &&
                      stwtest::ReadFileBytes(ca_file) == stwtest::ReadFileBytes(ca_->self().der));
    };
    auto run = [](std::vector<std::string> argv) {
        EXPECT_EQ(stwtest::RunCommand(argv).exit_code, 0) << argv[0];
    };

    settle();
    // Each change goes through cp or rm as a separate process; the search right after it must
    // already see the change.
    run({"cp", ca_->self().der.string(), ca_file});
    EXPECT_TRUE(common::FindIssuerInSystemStores(leaf)) << "a file that came";
    settle();
    // Writing another certificate under the same file name must drop the issuer, so a change of
    // content alone is seen.
    run({"cp", other.der.string(), ca_file});
    EXPECT_FALSE(common::FindIssuerInSystemStores(leaf)) << "a file written in place";
    // The CA's bytes are put back without a check, then settle confirms the issuer is found again
    // before the file is removed.
    run({"cp", ca_->self().der.string(), ca_file});
    settle();
    run({"rm", ca_file});
    EXPECT_FALSE(common::FindIssuerInSystemStores(leaf)) << "a file that went";
}

TEST_F(CertLookup, SelfSignedMeansTheSameEncodedNames) {
    EXPECT_TRUE(common::IsSelfSigned(Load(ca_->self())));
    stwtest::CertSpec spec;
    spec.subject = "/CN=Leaf";
    EXPECT_FALSE(common::IsSelfSigned(Load(ca_->Issue("leaf", spec))));

    // Subject "CN=Same" as a PrintableString, issued by "CN=Same" as a UTF8String.
    const auto dir = root_ / "same";
    std::filesystem::create_directories(dir);
    const auto ca_key = dir / "ca.key", ca_pem = dir / "ca.pem", key = dir / "leaf.key";
    const auto csr = dir / "leaf.csr", cnf = dir / "printable.cnf", leaf_der = dir / "leaf.der";
    // The leaf's request takes its subject from this configuration, while the CA is made with
    // -utf8; the asserts below confirm the two names render alike but encode differently.
    stwtest::WriteFileBytes(cnf,
                            "[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=default\n"
                            "[dn]\nCN=Same\n");
    ASSERT_TRUE(stwtest::Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-utf8", "-subj",
                                  "/CN=Same", "-keyout", ca_key.string(), "-out", ca_pem.string(),
                                  "-days", "30"}));
    ASSERT_TRUE(stwtest::Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-config",
                                  cnf.string(), "-keyout", key.string(), "-out", csr.string()}));
    ASSERT_TRUE(stwtest::Openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_pem.string(),
                                  "-CAkey", ca_key.string(), "-set_serial", "5", "-days", "30",
                                  "-outform", "DER", "-out", leaf_der.string()}));
    // Only der is filled in, since Load reads nothing else.
    stwtest::IssuedCert odd;
    odd.der = leaf_der;
    const Certificate cert = Load(odd);
    ASSERT_EQ(platform::crypt::X500NameString(cert.IssuerDer()).value(),
              platform::crypt::X500NameString(cert.SubjectDer()).value());
    ASSERT_NE(cert.IssuerDer(), cert.SubjectDer());
    // Equal text with different DER is not self-signed: names are compared as encoded.
    EXPECT_FALSE(common::IsSelfSigned(cert));
}

TEST_F(CertLookup, ListsIdentitiesSortedAndOnlyThoseWithUsableKeys) {
    EXPECT_TRUE(common::ListStoreIdentities(u"My", false, std::nullopt).empty());
    // Issues a certificate, adds it to the My store of the given location and, when asked, stores
    // its private key against the added copy.
    const auto store_with_key = [&](const char* name, const char* subject, bool with_key,
                                    StoreLocation location) {
        stwtest::CertSpec spec;
        spec.subject = subject;
        const auto issued = ca_->Issue(name, spec);
        auto store = CertStore::OpenSystem(u"My", location, platform::crypt::StoreOpen::kReadWrite);
        ASSERT_TRUE(store);
        auto added = store->Add(Load(issued));
        ASSERT_TRUE(added);
        if (with_key) {
            FILE* file = std::fopen(issued.key.c_str(), "r");
            ASSERT_TRUE(file);
            EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
            std::fclose(file);
            ASSERT_TRUE(key);
            EXPECT_EQ(platform::crypt::StorePrivateKey(*added, key), platform::kErrorSuccess);
            EVP_PKEY_free(key);
        }
    };
    // Zed and Mid go to the user's store, Adam to the machine's; Mid alone has no key.
    store_with_key("zed", "/CN=Zed", true, StoreLocation::kCurrentUser);
    store_with_key("mid", "/CN=Mid", false, StoreLocation::kCurrentUser);
    store_with_key("adam", "/CN=Adam", true, StoreLocation::kLocalMachine);

    const auto names = [](const std::vector<CertIdentity>& list) {
        std::vector<std::u16string> out;
        for (const auto& identity : list) {
            EXPECT_EQ(identity.store_name, u"My");
            out.push_back(identity.display_name);
        }
        return out;
    };
    using Names = std::vector<std::u16string>;
    // All three come back sorted by display name across both locations; true drops Mid for lacking
    // a key; the user location alone keeps Mid and Zed.
    EXPECT_EQ(names(common::ListStoreIdentities(u"My", false, std::nullopt)),
              (Names{u"Adam", u"Mid", u"Zed"}));
    EXPECT_EQ(names(common::ListStoreIdentities(u"My", true, std::nullopt)),
              (Names{u"Adam", u"Zed"}));
    EXPECT_EQ(names(common::ListStoreIdentities(u"My", false, StoreLocation::kCurrentUser)),
              (Names{u"Mid", u"Zed"}));
    // A store name that was never filled lists nothing.
    EXPECT_TRUE(common::ListStoreIdentities(u"TrustedPeople", false, std::nullopt).empty());
}

}  // namespace
