/*
 * Checks the Certificate wrapper against what openssl itself encodes: serial byte order, issuer
 * and subject DER, public key bits and SHA-1 thumbprint. It also checks shared ownership of the
 * decoded context, the validity-time comparison and the refusal of malformed DER. The serial cases
 * run as a parameterized suite, each issuing its own leaf from a new CA, while the other tests use
 * the CryptPki fixture.
 */
#include "platform/crypt/certificate.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/platform/crypt/crypt_test_pki.h"

namespace {

using platform::crypt::Bytes;
using platform::crypt::Certificate;
using stwtest::LoadCertificate;
using stwtest::ToHex;

std::span<const uint8_t> AsBytes(const std::string& s) {
    // Views the string's bytes without copying, so the string must outlive the span.
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The DER that `openssl` prints for an encoded piece of the certificate.
std::string OpensslDer(const std::vector<std::string>& args) {
    std::string out;
    // Returns openssl's standard output.
    stwtest::Openssl(args, &out);
    return out;
}

struct SerialCase {
    uint64_t serial;
    const char* capi_hex;
};

// Lets gtest name each case by its expected hex rather than by raw bytes.
void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.capi_hex;
}

class SerialOrderTest : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialOrderTest, SerialReadsLittleEndianWithPadByte) {
    stwtest::TempRoot root;
    auto ca = stwtest::TestCa::CreateRoot(root / "ca", "/CN=Serial CA", stwtest::KeyAlg::EcP256);
    stwtest::CertSpec spec;
    spec.subject = "/CN=Serial Leaf";
    spec.key = stwtest::KeyAlg::EcP256;
    spec.serial = GetParam().serial;
    auto issued = ca.Issue("leaf", spec);
    // SerialNumber gives the DER integer bytes reversed, including DER's 00 pad byte; 0x8000 is
    // encoded 00 80 00 and reads as "008000", while 0x0AFF reads as "FF0A".
    EXPECT_EQ(ToHex(LoadCertificate(issued.der).SerialNumber()), GetParam().capi_hex);
}

INSTANTIATE_TEST_SUITE_P(Serials, SerialOrderTest,
                         ::testing::Values(SerialCase{0x0AFF, "FF0A"}, SerialCase{0x80, "8000"},
                                           SerialCase{0x01, "01"}, SerialCase{0x7F, "7F"},
                                           SerialCase{0x8000, "008000"},
                                           SerialCase{0x0102030405060708, "0807060504030201"}));

class CertificateTest : public ::testing::Test {
  protected:
    stwtest::TempRoot root_;
    stwtest::CryptPki pki_{root_ / "pki"};
};

TEST_F(CertificateTest, PartsMatchWhatOpensslEncodes) {
    Certificate leaf = LoadCertificate(pki_.leaf.der);
    Certificate inter = LoadCertificate(pki_.intermediate->self().der);
    std::string der = stwtest::ReadFileBytes(pki_.leaf.der);
    EXPECT_EQ(leaf.der(), Bytes(der.begin(), der.end()));
    // The leaf was issued by the intermediate, so its issuer equals the intermediate's subject.
    EXPECT_EQ(leaf.IssuerDer(), inter.SubjectDer());
    EXPECT_NE(leaf.IssuerDer(), leaf.SubjectDer());

    // The key bits are the tail of SubjectPublicKeyInfo after the BIT STRING's unused-bits octet.
    std::filesystem::path spki = root_ / "spki.der";
    stwtest::Openssl({"x509", "-in", pki_.leaf.cert.string(), "-noout", "-pubkey", "-out",
                      (root_ / "pub.pem").string()});
    stwtest::Openssl({"pkey", "-pubin", "-in", (root_ / "pub.pem").string(), "-outform", "DER",
                      "-out", spki.string()});
    std::string spki_der = stwtest::ReadFileBytes(spki);
    Bytes bits = leaf.PublicKeyBits();
    ASSERT_GT(spki_der.size(), bits.size() + 1);
    EXPECT_EQ(Bytes(spki_der.end() - static_cast<long>(bits.size()), spki_der.end()), bits);
    // The byte just before the key bits is the unused-bits octet, which must be 0.
    EXPECT_EQ(spki_der[spki_der.size() - bits.size() - 1], '\0');

    std::string fingerprint =
        OpensslDer({"x509", "-in", pki_.leaf.cert.string(), "-noout", "-fingerprint", "-sha1"});
    std::string hex;
    // Keeps only the hex digits after '=', dropping the colons, to compare with ToHex.
    for (char c : fingerprint.substr(fingerprint.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    }
    EXPECT_EQ(ToHex(leaf.Thumbprint()), hex);
}

TEST_F(CertificateTest, CopiesShareOneContext) {
    Certificate first = LoadCertificate(pki_.leaf.der);
    // The decoded certificates a process keeps for reuse hold a reference too.
    const long references = first.use_count();
    {
        Certificate copy = first;
        // A copy adds one reference and points at the same X509, so use_count is compared with the
        // starting value rather than with 1.
        EXPECT_EQ(first.use_count(), references + 1);
        EXPECT_EQ(copy.x509(), first.x509());
        EXPECT_TRUE(copy.SameAs(first));
    }
    EXPECT_EQ(first.use_count(), references);
    auto x509 = first.CopyX509();
    // CopyX509 hands out the same X509 object, not a duplicate.
    EXPECT_EQ(x509.get(), first.x509());
    EXPECT_FALSE(first.SameAs(LoadCertificate(pki_.other_leaf.der)));
    EXPECT_TRUE(first.SameAs(LoadCertificate(pki_.leaf.der)));
}

TEST_F(CertificateTest, TimeValidityOfTheExpiredCopy) {
    std::time_t now = std::time(nullptr);
    // The result is 0 inside the validity window, 1 after notAfter and -1 before notBefore.
    EXPECT_EQ(LoadCertificate(pki_.root->self().der).CompareTimeValidity(now), 0);
    Certificate expired = LoadCertificate(pki_.expired_root->self().der);
    EXPECT_EQ(expired.CompareTimeValidity(now), 1);
    EXPECT_EQ(expired.CompareTimeValidity(0), -1);  // 1970, before its notBefore
}

TEST_F(CertificateTest, CorruptDerIsRefused) {
    std::string der = stwtest::ReadFileBytes(pki_.leaf.der);
    std::vector<std::string> bad = {
        "",
        "garbage that is not DER",
        der.substr(0, der.size() - 1),       // truncated
        der + std::string(1, '\0'),          // trailing byte
        std::string("\x30\x82\xff\xff", 4),  // length beyond the data
    };
    std::string flipped = der;
    // Flipping the low bit of the second byte changes the outer length encoding so it no longer
    // matches the data.
    flipped[1] = static_cast<char>(flipped[1] ^ 0x01);  // the outer length no longer fits
    bad.push_back(flipped);
    for (const auto& bytes : bad) {
        auto cert = Certificate::FromDer(AsBytes(bytes));
        EXPECT_FALSE(cert.ok());
        // Every malformed form gives the same error code.
        EXPECT_EQ(cert.error(), platform::crypt::kCryptEAsn1Error);
    }
    EXPECT_FALSE(Certificate::FromX509(nullptr).ok());
}

}  // namespace
