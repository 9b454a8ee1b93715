#include "platform/crypt/name_string.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/platform/crypt/crypt_test_pki.h"

namespace {

using platform::Utf16ToUtf8;
using platform::crypt::Certificate;

struct NameCase {
    const char* subj;  // as `openssl req -subj` takes it
    const char* x500;
    const char* display;
};

// A self-signed certificate with the subject, made by the openssl command.
Certificate MakeCertificate(const stwtest::TempRoot& root, const std::string& subj) {
    std::filesystem::path key = root / "key.pem";
    std::filesystem::path der = root / "cert.der";
    stwtest::Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                      key.string()});
    stwtest::Openssl({"req", "-x509", "-new", "-key", key.string(), "-subj", subj,
                      "-multivalue-rdn", "-utf8", "-days", "1", "-outform", "DER", "-out",
                      der.string()});
    return stwtest::LoadCertificate(der);
}

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.subj;
}

class NameStringTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameStringTest, RendersAsCryptoApi) {
    stwtest::TempRoot root;
    Certificate cert = MakeCertificate(root, GetParam().subj);
    const X509_NAME* subject = X509_get_subject_name(cert.x509());
    EXPECT_EQ(Utf16ToUtf8(platform::crypt::X500NameString(subject)), GetParam().x500);
    auto from_der = platform::crypt::X500NameString(cert.SubjectDer());
    ASSERT_TRUE(from_der.ok());
    EXPECT_EQ(Utf16ToUtf8(*from_der), GetParam().x500);
    EXPECT_EQ(Utf16ToUtf8(platform::crypt::DisplayName(cert)), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameStringTest,
    ::testing::Values(
        NameCase{"/C=DE/O=Org/CN=Alice", "CN=Alice, O=Org, C=DE", "Alice"},
        NameCase{"/C=DE/O=Acme, Inc./CN=Doe, John", "CN=\"Doe, John\", O=\"Acme, Inc.\", C=DE",
                 "Doe, John"},
        NameCase{"/CN= lead/O=trail ", "O=\"trail \", CN=\" lead\"", " lead"},
        // A quoted value ends the display name at the first quote inside it.
        NameCase{"/CN=Say \"hi\"", "CN=\"Say \"\"hi\"\"\"", "Say "},
        // Within one RDN the attributes keep their DER (SET OF) order.
        NameCase{"/O=Org/OU=Unit+CN=Multi", "OU=Unit + CN=Multi, O=Org", "Multi"},
        NameCase{"/O=Org/CN=Multi+OU=Unit Two", "CN=Multi + OU=Unit Two, O=Org",
                 "Multi + OU=Unit Two"},
        NameCase{"/CN=a=b;c<d>#e", "CN=\"a=b;c<d>#e\"", "a=b;c<d>#e"},
        NameCase{"/CN=plain\\+value", "CN=\"plain+value\"", "plain+value"},
        NameCase{"/DC=com/DC=example/CN=x/emailAddress=a@b.c/ST=Bavaria/L=Town/serialNumber=42/"
                 "title=Dr/GN=G/SN=S/initials=I/street=Main 1/postalCode=123/description=d",
                 "Description=d, PostalCode=123, STREET=Main 1, I=I, SN=S, G=G, T=Dr, "
                 "SERIALNUMBER=42, L=Town, S=Bavaria, E=a@b.c, CN=x, DC=example, DC=com",
                 "x"},
        NameCase{"/O=No Common Name/C=US", "C=US, O=No Common Name", "C=US, O=No Common Name"},
        NameCase{"/UID=u1/CN=x", "CN=x, OID.0.9.2342.19200300.100.1.1=u1", "x"},
        NameCase{"/CN=Ünïcödé/O=Straße", "O=Straße, CN=Ünïcödé", "Ünïcödé"}));

TEST(NameStringDer, BadEncodingIsRefused) {
    const uint8_t truncated[] = {0x30, 0x10, 0x31, 0x0e};
    EXPECT_FALSE(platform::crypt::X500NameString(std::span<const uint8_t>(truncated)).ok());
    const uint8_t empty_name[] = {0x30, 0x00};
    auto empty = platform::crypt::X500NameString(std::span<const uint8_t>(empty_name));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    const uint8_t trailing[] = {0x30, 0x00, 0x00};
    EXPECT_FALSE(platform::crypt::X500NameString(std::span<const uint8_t>(trailing)).ok());
}

TEST(NameStringSimple, ValuesOnlyInEncodedOrder) {
    stwtest::TempRoot root;
    Certificate cert = MakeCertificate(root, "/C=DE/O=Acme, Inc./CN=Bob");
    EXPECT_EQ(Utf16ToUtf8(platform::crypt::SimpleNameString(X509_get_subject_name(cert.x509()))),
              "DE, \"Acme, Inc.\", Bob");
}

}  // namespace
