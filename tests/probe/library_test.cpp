// The support library's pieces: certificate names, answer texts and their cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "platform/crypt/cert_store.h"
#include "platform/text.h"
#include "probe/libstellprobe/validation_request.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

using stellprobe::CertSpec;
using stellprobe::FileSpec;

// One parsing case: the spec text and whether ParseCertSpec is expected to accept it.
struct SpecCase {
    const char* text;
    bool valid;
};

class CertSpecTest : public testing::TestWithParam<SpecCase> {};

// Only acceptance is checked here; what a parsed spec holds is checked separately below.
TEST_P(CertSpecTest, OnlyTheTwoFormsWithEveryPartParse) {
    EXPECT_EQ(stellprobe::ParseCertSpec(GetParam().text).has_value(), GetParam().valid);
}

// A file spec needs the exact lower-case "file:" prefix and a non-empty path, which may contain
// spaces. A certid spec needs exactly three non-empty parts after its prefix: two parts, an empty
// part, a trailing colon or a fourth part all fail, and a part written with "0x" is refused too.
INSTANTIATE_TEST_SUITE_P(
    Forms, CertSpecTest,
    testing::Values(SpecCase{"file:/tmp/a b.der", true}, SpecCase{"file:", false},
                    SpecCase{"File:/a", false}, SpecCase{"/a", false},
                    SpecCase{"certid:04AB:01:3011", true}, SpecCase{"certid:04AB:01", false},
                    SpecCase{"certid::01:3011", false}, SpecCase{"certid:04AB:01:", false},
                    SpecCase{"certid:04AB:0x1:3011", false},
                    SpecCase{"certid:04AB:01:3011:00", false}));

// Only the first colon after "file" splits a file spec, so "file:x:y" keeps "x:y" as its path,
// while a certid splits into key, serial and issuer: "04AB", "01FF", "3011".
TEST(CertSpecTest, ACertIdNamesKeySerialAndIssuerInThatOrder) {
    const auto spec = stellprobe::ParseCertSpec("certid:04AB:01FF:3011");
    ASSERT_TRUE(spec);
    const auto& id = std::get<CertIdentity>(*spec);
    EXPECT_EQ(id.public_key, u"04AB");
    EXPECT_EQ(id.serial, u"01FF");
    EXPECT_EQ(id.issuer, u"3011");
    EXPECT_EQ(std::get<FileSpec>(*stellprobe::ParseCertSpec("file:x:y")).path, "x:y");
}

// One cut case: name becomes the test's name, text is the UTF-16 answer, and expected_bytes is the
// UTF-8 length that WriteAnswer should leave before its NUL.
struct CutCase {
    const char* name;
    std::u16string text;
    size_t expected_bytes;
};

class AnswerCutTest : public testing::TestWithParam<CutCase> {};

// 511 bytes and the NUL fill the buffer; a character that does not fit whole is left out.
TEST_P(AnswerCutTest, TheAnswerEndsOnACharacterAndANul) {
    // Filling the buffer with 'x' rather than zeros means a missing terminator shows up as a wrong
    // length instead of passing by accident.
    std::vector<char> buffer(stellprobe::kAnswerSize, 'x');
    stellprobe::WriteAnswer(GetParam().text, buffer);
    const std::string written(buffer.data());
    EXPECT_EQ(written.size(), GetParam().expected_bytes);
    // The decoded answer must be a prefix of the input, so WriteAnswer may only shorten the text
    // and never change it.
    EXPECT_EQ(platform::Utf8ToUtf16(written),
              GetParam().text.substr(0, platform::Utf8ToUtf16(written).size()));
    // If the cut split a multi-byte character, decoding and re-encoding would not return the same
    // bytes.
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(written)), written)
        << "cut in a character";
}

// With 511 usable bytes: 510 'a' plus a two-byte character needs 512, so the character is dropped
// and 510 remain. 509 plus a three-byte character and 508 plus a four-byte one (a surrogate pair
// in UTF-16) also need 512 and stop at 509 and 508. 509 plus the two-byte character is exactly
// 511, so only the 'z' is lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, AnswerCutTest,
    testing::Values(CutCase{"Short", u"All fine", 8},
                    CutCase{"ExactlyFull", std::u16string(511, u'a'), 511},
                    CutCase{"AsciiTooLong", std::u16string(600, u'a'), 511},
                    CutCase{"TwoByteAcrossTheEnd", std::u16string(510, u'a') + u"\u00e9z", 510},
                    CutCase{"ThreeByteAcrossTheEnd", std::u16string(509, u'a') + u"\u20ac", 509},
                    CutCase{"FourByteAcrossTheEnd", std::u16string(508, u'a') + u"\U0001F600", 508},
                    CutCase{"TwoByteFitsExactly", std::u16string(509, u'a') + u"\u00e9z", 511}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The second value picks the name from names (1 gives the revoked file, 0 the good one). One
// status code yields "Status: Revoked" with a reason sentence chosen by the fourth value (1 and 6
// give different texts). The other yields a generic text that ends with the code in hex.
TEST(OutcomeAnswerTest, NamesTheFailingCertificateWithItsStatusInWords) {
    const std::vector<std::u16string> names{u"/certs/good.der", u"/certs/revoked.der"};
    EXPECT_EQ(stellprobe::OutcomeAnswer({true, 0, 0, 0}, names), u"All Certificates Succeeded.");
    EXPECT_EQ(stellprobe::OutcomeAnswer({false, 1, 0x80092010u, 1}, names),
              u"Failure At Certificate [/certs/revoked.der].\n  Status: Revoked.\n  Reason: It is "
              u"known or suspected that the subject's private key or other aspects of the subject "
              u"validated in the certificate are compromised.");
    EXPECT_EQ(stellprobe::OutcomeAnswer({false, 1, 0x80092010u, 6}, names),
              u"Failure At Certificate [/certs/revoked.der].\n  Status: Revoked.\n  Reason: The "
              u"certificate has been placed on hold.");
    EXPECT_EQ(stellprobe::OutcomeAnswer({false, 0, 0x80092012u, 0}, names),
              u"Failure At Certificate [/certs/good.der].\nCAPI returned the following error:\n\n"
              u"The revocation status of the certificate could not be determined. (0x80092012)");
}

// Each test gets a fresh scratch directory for the certificates it issues.
class ResolveTest : public testing::Test {
  protected:
    stwtest::TempRoot root_;
};

TEST_F(ResolveTest, AFileIsNamedByItsPathAndWhatCannotBeFoundSaysSo) {
    // The leaf is loaded from both of the files the CA writes for it. Each one must resolve, and
    // each is named by its path as given, converted to UTF-16.
    auto ca = stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Probe Test CA");
    stwtest::CertSpec spec;
    spec.subject = "/CN=Probe Leaf";
    const auto leaf = ca.Issue("leaf", spec);
    for (const auto& file : {leaf.cert, leaf.der}) {
        const auto resolved = stellprobe::ResolveCertSpec("file:" + file.string());
        ASSERT_TRUE(std::holds_alternative<stellprobe::NamedCert>(resolved)) << file;
        EXPECT_EQ(std::get<stellprobe::NamedCert>(resolved).name,
                  platform::Utf8ToUtf16(file.string()));
    }
    // Failures come back as the message alternative instead of a NamedCert. A missing file echoes
    // its path, an unknown certid echoes its three parts joined by colons, and an unparsable spec
    // gets a fixed text.
    const std::string missing = (root_ / "missing.der").string();
    EXPECT_EQ(std::get<std::u16string>(stellprobe::ResolveCertSpec("file:" + missing)),
              u"Unable to load file [" + platform::Utf8ToUtf16(missing) + u"].");
    EXPECT_EQ(std::get<std::u16string>(stellprobe::ResolveCertSpec("certid:04AB:01:3011")),
              u"Unable to locate certificate [04AB:01:3011] in certificate stores.");
    EXPECT_EQ(std::get<std::u16string>(stellprobe::ResolveCertSpec("nonsense")),
              u"Failure to read certificate.");
}

// The picker offers every store, the search stores and any other.
TEST_F(ResolveTest, AStoreCertificateIsFoundInWhicheverStoreItIs) {
    auto ca = stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Partner CA");
    stwtest::CertSpec spec;
    spec.subject = "/CN=Partner Leaf";
    const auto leaf = ca.Issue("leaf", spec);
    // The leaf is put into the current user's "Partners" store. The test expects resolution to
    // look beyond the usual search stores to find it there.
    auto cert = platform::crypt::Certificate::FromChosenFile(leaf.der);
    ASSERT_TRUE(cert);
    auto store = platform::crypt::CertStore::OpenSystem(
        u"Partners", platform::crypt::StoreLocation::kCurrentUser,
        platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Add(*cert));
    // The certid text is assembled from MakeCertIdentity's parts in key, serial, issuer order, the
    // order ParseCertSpec expects.
    const CertIdentity id = common::MakeCertIdentity(u"Partners", *cert);
    const std::string spec_text = "certid:" + platform::Utf16ToUtf8(id.public_key) + ":" +
                                  platform::Utf16ToUtf8(id.serial) + ":" +
                                  platform::Utf16ToUtf8(id.issuer);
    const auto resolved = stellprobe::ResolveCertSpec(spec_text);
    // On failure the resolver's own message is printed.
    ASSERT_TRUE(std::holds_alternative<stellprobe::NamedCert>(resolved))
        << platform::Utf16ToUtf8(std::get<std::u16string>(resolved));
    // A store certificate is named by its subject text rather than by the spec, unlike a file.
    EXPECT_EQ(std::get<stellprobe::NamedCert>(resolved).name, u"Partner Leaf");
}

TEST_F(ResolveTest, ACheckThatCannotRunAnswersZeroWithItsReason) {
    // The same buffer serves both calls, so the second message overwrites the first. Both failures
    // return 0: an empty list has its own text, and a missing file gives the resolver's message in
    // UTF-8.
    std::vector<char> answer(stellprobe::kAnswerSize, '\0');
    EXPECT_EQ(stellprobe::ValidateQueued({}, nullptr, false, nullptr, answer), 0);
    EXPECT_STREQ(answer.data(), "No certificate was given to validate.");
    EXPECT_EQ(stellprobe::ValidateQueued({"file:" + (root_ / "none.der").string()}, nullptr, false,
                                         nullptr, answer),
              0);
    EXPECT_EQ(std::string(answer.data()),
              "Unable to load file [" + (root_ / "none.der").string() + "].");
}

}  // namespace
