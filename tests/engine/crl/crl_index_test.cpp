// The CRL reader against CRLs made by `openssl ca`, by the OpenSSL API and, for the parsing
// rules, by `openssl asn1parse -genconf` (unsigned: parsing does not look at the signature).
#include "engine/crl/crl_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "engine/crl/asn1_time.h"
#include "engine/crl/crl_file_name.h"
#include "engine/crl/pem_crl.h"
#include "tests/engine/crl/crl_builder.h"
#include "tests/engine/crl/crl_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace fs = std::filesystem;
using engine::CRLIndex;
using engine::CRLLoadError;
using engine::CRLLookup;

namespace {

// Default lookup time; it lies inside the thisUpdate/nextUpdate window of the explicitly dated
// CRLs below, so their unlisted serials answer kNotListed.
constexpr int64_t k2020_01_15 = 1579046400;
// Must equal the Unix time of the next_update text in the generalized-time test.
constexpr int64_t k2051_01_01 = 2556144000;

class CrlIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The CA is built in SetUp; ca_cert_ holds its own certificate, the signer every
        // verification here is checked against.
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=CRL Test CA/O=Stellwick Tests"));
        ca_cert_ = stwtest::LoadCert(ca_->self().cert);
        ASSERT_TRUE(ca_cert_);
    }

    // Opens the CRL, reports the load error as a number if it fails, and checks the signature
    // against the test CA; the index is returned even when verification failed.
    std::shared_ptr<CRLIndex> OpenVerified(const fs::path& crl) {
        CRLLoadError error = CRLLoadError::kNone;
        auto index = CRLIndex::Open(crl, &error);
        EXPECT_TRUE(index) << static_cast<int>(error);
        if (index) {
            EXPECT_TRUE(index->VerifySignature(ca_cert_.get()));
        }
        return index;
    }

    // Builds a certificate with the given hex serial and asks whether the CRL lists it at time
    // now.
    CRLLookup Lookup(const CRLIndex& index, const std::string& hex, int64_t now = k2020_01_15) {
        return index.Contains(stwtest::CertWithSerial(hex).get(), now);
    }

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
    stwtest::X509Ptr ca_cert_{nullptr, X509_free};
};

TEST_F(CrlIndexTest, ListedSerialsAreFoundAndOthersAreNot) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=revoked.example";
    spec.serial = 0x80;
    // Serial 0x80 has its high bit set, so its DER INTEGER carries a leading zero octet; finding
    // it by "80" shows lookups compare magnitudes, not raw encodings.
    ca_->Revoke(ca_->Issue("revoked", spec), "keyCompromise");
    // Recorded serials span one to twenty octets and include values that need a leading zero
    // octet; the unlisted serials below are their neighbours, one above or below.
    const std::vector<std::string> recorded = {"01",
                                               "7F",
                                               "FF",
                                               "0100",
                                               "123456789ABCDEF0123456789ABCDEF012345678",
                                               "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"};
    for (const auto& serial : recorded)
        ca_->RecordRevoked(serial);
    stwtest::CrlSpec dates;
    dates.last_update = "20200101000000Z";
    dates.next_update = "20200201000000Z";
    auto index = CRLIndex::Open(ca_->GenerateCrl("ca", dates));
    ASSERT_TRUE(index);
    // The recorded serials plus the one issued and revoked above.
    EXPECT_EQ(index->Count(), recorded.size() + 1);
    // Nothing is answered before the signature is checked.
    EXPECT_EQ(Lookup(*index, "80"), CRLLookup::kNotUsable);
    EXPECT_EQ(Lookup(*index, "81"), CRLLookup::kNotUsable);
    ASSERT_TRUE(index->VerifySignature(ca_cert_.get()));
    EXPECT_TRUE(index->IsSignatureVerified());

    EXPECT_EQ(Lookup(*index, "80"), CRLLookup::kListed);
    for (const auto& serial : recorded)
        EXPECT_EQ(Lookup(*index, serial), CRLLookup::kListed) << serial;
    for (const auto& serial :
         {"02", "7E", "81", "FE", "0101", "0AFF", "1000",
          "123456789ABCDEF0123456789ABCDEF012345679", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"})
        EXPECT_EQ(Lookup(*index, serial), CRLLookup::kNotListed) << serial;
    // Both dates come back as Unix seconds of the CrlSpec texts.
    EXPECT_EQ(index->ThisUpdate(), 1577836800);
    EXPECT_EQ(index->NextUpdate(), 1580515200);
    // The issuer is written as dotted OID=value pairs joined by ", ", in the order of the subject.
    EXPECT_EQ(index->IssuerText(), "2.5.4.3=CRL Test CA, 2.5.4.10=Stellwick Tests");
}

TEST_F(CrlIndexTest, EmptyCrlAnswersNotListedOnceVerified) {
    auto index = CRLIndex::Open(ca_->GenerateCrl("empty"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Count(), 0u);
    // The CRL carries default dates, so the current time is used as the lookup time; kNotUsable is
    // returned until the signature has been verified.
    EXPECT_EQ(Lookup(*index, "01", std::time(nullptr)), CRLLookup::kNotUsable);
    ASSERT_TRUE(index->VerifySignature(ca_cert_.get()));
    EXPECT_EQ(Lookup(*index, "01", std::time(nullptr)), CRLLookup::kNotListed);
}

TEST_F(CrlIndexTest, UnsortedListIsSortedForLookups) {
    // A fixed seed keeps the 3000 serials of one to twenty octets the same on every run; they
    // reach the CRL in this unsorted order.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> serials;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> s(1 + random() % 20);
        for (auto& b : s)
            b = static_cast<uint8_t>(random());
        s[0] |= 1;  // no leading zero octet, so every magnitude is distinct by its bytes
        serials.push_back(s);
    }
    auto key = stwtest::LoadKey(ca_->self().key);
    // thisUpdate ten seconds before the default lookup time and nextUpdate a day after it, so
    // every lookup falls inside the window.
    const auto der = stwtest::BuildSignedCrl(ca_cert_.get(), key.get(), serials, k2020_01_15 - 10,
                                             k2020_01_15 + 86400);
    ASSERT_FALSE(der.empty());
    auto index = CRLIndex::Open(der);
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->VerifySignature(ca_cert_.get()));
    auto hex = [](const std::vector<uint8_t>& bytes) {
        std::string out;
        char buf[3];
        for (uint8_t b : bytes) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        return out;
    };
    for (const auto& s : serials) {
        ASSERT_EQ(Lookup(*index, hex(s)), CRLLookup::kListed) << hex(s);
        // Appending a zero octet multiplies the value by 256 (7F becomes 7F00), so a serial that
        // only shares a prefix with a listed one must not match.
        std::vector<uint8_t> longer = s;
        longer.push_back(0);
        EXPECT_EQ(Lookup(*index, hex(longer)), CRLLookup::kNotListed) << hex(longer);
    }
}

TEST_F(CrlIndexTest, DeltaCrlIsRefused) {
    stwtest::CrlSpec spec;
    // A critical delta CRL indicator holding the DER INTEGER 1.
    spec.extra_extensions = {"deltaCRL = critical,DER:02:01:01"};
    const fs::path crl = ca_->GenerateCrl("delta", spec);
    std::string text;
    ASSERT_TRUE(
        stwtest::Openssl({"crl", "-inform", "DER", "-in", crl.string(), "-noout", "-text"}, &text));
    // Confirms openssl itself sees the extension, so the refusal below is due to it.
    ASSERT_NE(text.find("Delta CRL Indicator"), std::string::npos) << text;
    CRLLoadError error = CRLLoadError::kNone;
    EXPECT_FALSE(CRLIndex::Open(crl, &error));
    EXPECT_EQ(error, CRLLoadError::kDelta);
}

TEST_F(CrlIndexTest, PemCrlIsRewrittenAsDerAndLoads) {
    const fs::path der = ca_->GenerateCrl("ca");
    const fs::path pem = root_ / "copy.crl";
    fs::copy_file(ca_->dir() / "ca.crl.pem", pem);
    // Open reads only DER; ConvertPEMCRL rewrites the file in place to the same DER openssl wrote.
    ASSERT_FALSE(CRLIndex::Open(pem));
    ASSERT_TRUE(engine::ConvertPEMCRL(pem));
    EXPECT_EQ(stwtest::ReadFileBytes(pem), stwtest::ReadFileBytes(der));
    EXPECT_TRUE(OpenVerified(pem));
    // DER is left alone.
    ASSERT_TRUE(engine::ConvertPEMCRL(pem));
    EXPECT_EQ(stwtest::ReadFileBytes(pem), stwtest::ReadFileBytes(der));
}

TEST_F(CrlIndexTest, PemConversionFailuresKeepTheFile) {
    const fs::path broken = root_ / "broken.crl";
    const std::string text = "-----BEGIN X509 CRL-----\n!!!!\n-----END X509 CRL-----\n";
    stwtest::WriteFileBytes(broken, text);
    // Armour with an undecodable body fails and leaves the text untouched.
    EXPECT_FALSE(engine::ConvertPEMCRL(broken));
    EXPECT_EQ(stwtest::ReadFileBytes(broken), text);
    const fs::path certificate = root_ / "cert.crl";
    fs::copy_file(ca_->self().cert, certificate);
    EXPECT_TRUE(engine::ConvertPEMCRL(certificate));  // no CRL armour: taken as DER
    // A missing file and an empty path both fail.
    EXPECT_FALSE(engine::ConvertPEMCRL(root_ / "missing.crl"));
    EXPECT_FALSE(engine::ConvertPEMCRL(""));
}

// From 2050 on nextUpdate must be a GeneralizedTime; the revoked list behind it still counts.
TEST_F(CrlIndexTest, GeneralizedTimeNextUpdateKeepsTheRevokedList) {
    ca_->RecordRevoked("0ABC");
    stwtest::CrlSpec spec;
    spec.last_update = "20260101000000Z";
    spec.next_update = "20510101000000Z";
    auto index = OpenVerified(ca_->GenerateCrl("late", spec));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->NextUpdate(), k2051_01_01);
    EXPECT_EQ(Lookup(*index, "0ABC"), CRLLookup::kListed);
    EXPECT_EQ(Lookup(*index, "0ABD"), CRLLookup::kNotListed);
}

// The parser requires thisUpdate as a UTCTime, so a GeneralizedTime there fails with kMalformed.
TEST_F(CrlIndexTest, GeneralizedTimeThisUpdateIsRefused) {
    stwtest::CrlSpec spec;
    spec.last_update = "20500101000000Z";
    spec.next_update = "20510101000000Z";
    CRLLoadError error = CRLLoadError::kNone;
    EXPECT_FALSE(CRLIndex::Open(ca_->GenerateCrl("later", spec), &error));
    EXPECT_EQ(error, CRLLoadError::kMalformed);
}

TEST_F(CrlIndexTest, OutdatedCrlStillAnswersRevokedButNeverGood) {
    ca_->RecordRevoked("0ABC");
    stwtest::CrlSpec spec;
    spec.last_update = "20200101000000Z";
    spec.next_update = "20200201000000Z";
    auto index = OpenVerified(ca_->GenerateCrl("old", spec));
    ASSERT_TRUE(index);
    const int64_t now = std::time(nullptr);
    // A listed serial stays kListed after nextUpdate has passed.
    EXPECT_EQ(Lookup(*index, "0ABC", now), CRLLookup::kListed);
    EXPECT_EQ(Lookup(*index, "0ABD", now), CRLLookup::kNotUsable);
    // The validity window ends just before nextUpdate: one second earlier an unlisted serial is
    // kNotListed, at nextUpdate itself kNotUsable.
    EXPECT_EQ(Lookup(*index, "0ABD", 1580515200 - 1), CRLLookup::kNotListed);
    EXPECT_EQ(Lookup(*index, "0ABD", 1580515200), CRLLookup::kNotUsable);
}

TEST_F(CrlIndexTest, EcdsaSignedCrlVerifies) {
    auto ec = stwtest::TestCa::CreateRoot(root_ / "ec", "/CN=EC CRL CA", stwtest::KeyAlg::EcP256);
    ec.RecordRevoked("42");
    auto ec_cert = stwtest::LoadCert(ec.self().cert);
    auto index = CRLIndex::Open(ec.GenerateCrl("ec"));
    ASSERT_TRUE(index);
    // A failed check against the RSA CA does not stop a later check against the right EC signer
    // from succeeding.
    EXPECT_FALSE(index->VerifySignature(ca_cert_.get()));
    ASSERT_TRUE(index->VerifySignature(ec_cert.get()));
    EXPECT_EQ(Lookup(*index, "42", std::time(nullptr)), CRLLookup::kListed);
}

TEST_F(CrlIndexTest, WrongSignerOrChangedBytesAreRejected) {
    ca_->RecordRevoked("0ABC");
    const fs::path crl = ca_->GenerateCrl("ca");
    // Same name, other key.
    auto twin = stwtest::TestCa::CreateRoot(root_ / "twin", "/CN=CRL Test CA/O=Stellwick Tests");
    auto twin_cert = stwtest::LoadCert(twin.self().cert);
    auto index = CRLIndex::Open(crl);
    ASSERT_TRUE(index);
    // Same issuer name with another key: the check fails, the index stays unverified and lookups
    // stay kNotUsable.
    EXPECT_FALSE(index->VerifySignature(twin_cert.get()));
    EXPECT_FALSE(index->IsSignatureVerified());
    EXPECT_EQ(Lookup(*index, "0ABC", std::time(nullptr)), CRLLookup::kNotUsable);
    // Same key would verify, but the names differ: a certificate of another subject.
    auto other = stwtest::TestCa::CreateRoot(root_ / "other", "/CN=Other CA");
    EXPECT_FALSE(index->VerifySignature(stwtest::LoadCert(other.self().cert).get()));

    // One changed serial octet breaks the signature.
    auto bytes = stwtest::ReadBytes(crl);
    // Serial 0ABC as DER: INTEGER tag, length 2, then the two value octets; at[3] is the last
    // value octet.
    const std::vector<uint8_t> serial = {0x02, 0x02, 0x0A, 0xBC};
    auto at = std::search(bytes.begin(), bytes.end(), serial.begin(), serial.end());
    ASSERT_NE(at, bytes.end());
    at[3] = 0xBD;
    // The altered bytes still parse; only the signature check catches the change.
    auto changed = CRLIndex::Open(bytes);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->VerifySignature(ca_cert_.get()));
}

TEST_F(CrlIndexTest, ReplaceStreamNeedsTheSameBytes) {
    ca_->RecordRevoked("0ABC");
    const fs::path crl = ca_->GenerateCrl("ca");
    auto index = CRLIndex::Open(stwtest::ReadBytes(crl));
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->VerifySignature(ca_cert_.get()));
    const fs::path other = ca_->GenerateCrl("other");
    // ReplaceStream accepts only a file with the same bytes; a second CRL from the same CA differs
    // and is refused, as is a missing file.
    EXPECT_FALSE(index->ReplaceStream(other));
    EXPECT_FALSE(index->ReplaceStream(root_ / "missing.crl"));
    ASSERT_TRUE(index->ReplaceStream(crl));
    EXPECT_EQ(Lookup(*index, "0ABC", std::time(nullptr)), CRLLookup::kListed);
}

// Lookups on several threads while the owner moves the CRL to a file and lets go of it.
TEST_F(CrlIndexTest, SharedCrlSurvivesItsOwner) {
    // Serials 3, 6, …, 600 (multiples of 3, four hex digits) are revoked.
    for (int i = 1; i <= 200; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", i * 3);
        ca_->RecordRevoked(hex);
    }
    const fs::path crl = ca_->GenerateCrl("ca");
    auto index = CRLIndex::Open(stwtest::ReadBytes(crl));
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->VerifySignature(ca_cert_.get()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Each reader holds its own shared_ptr copy, which keeps the index alive after the owner's
        // reset below.
        readers.emplace_back([crl_copy = index, &wrong] {
            for (int i = 1; i < 5000; ++i) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", i % 700);
                // Listed only for values 1 to 600 that divide by 3; for example i = 603 gives 603
                // % 700 = 603 > 600, so not listed, and 0 is never listed.
                const auto want = (i % 700) % 3 == 0 && i % 700 != 0 && i % 700 <= 600
                                      ? CRLLookup::kListed
                                      : CRLLookup::kNotListed;
                if (crl_copy->Contains(stwtest::CertWithSerial(hex).get(), std::time(nullptr)) !=
                    want)
                    ++wrong;
            }
        });
    }
    // The owner replaces the stream repeatedly while the readers run, then drops its reference
    // before joining them.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(index->ReplaceStream(crl));
    index.reset();
    for (auto& t : readers)
        t.join();
    // Any wrong answer on any thread counts.
    EXPECT_EQ(wrong.load(), 0);
}

// Parsing rules, on CertificateLists encoded by openssl's own generator.
struct ParseCase {
    // Names the case in test output and in the generated test name.
    const char* name;
    const char* next_update;  // genconf item, or "" for none
    const char* revoked;      // items of the first revoked entry
    const char* extensions;   // items of the crlExtensions sequence, or "" for none
    // genconf section name for the outer signature algorithm; the TBS always uses sha256rsa, so
    // any other section makes the two differ.
    const char* outer_algorithm;
    CRLLoadError expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class CrlParseRules : public ::testing::TestWithParam<ParseCase> {};

// Writes an asn1parse -genconf description of a CertificateList and encodes it with openssl. The
// signature is a fixed three-octet bit string, and the revoked list always has two entries: the
// case's own first and serial 5 second. Extensions, when given, sit inside an explicit [0] tag;
// the delta and number sections supply a delta CRL indicator and a CRL number that the cases can
// reference.
std::vector<uint8_t> EncodeCrl(const fs::path& folder, const ParseCase& c) {
    std::string conf = "asn1=SEQUENCE:crl\n[crl]\ntbs=SEQUENCE:tbs\nalg=SEQUENCE:" +
                       std::string(c.outer_algorithm) +
                       "\nsig=FORMAT:HEX,BITSTRING:00AABB\n"
                       "[tbs]\nversion=INTEGER:1\nsigalg=SEQUENCE:sha256rsa\nissuer=SEQUENCE:name\n"
                       "this=UTCTIME:200101000000Z\n";
    if (*c.next_update)
        conf += std::string("next=") + c.next_update + "\n";
    conf += "revoked=SEQUENCE:revoked\n";
    if (*c.extensions)
        conf += "ext=EXPLICIT:0,SEQUENCE:exts\n";
    conf +=
        "[sha256rsa]\nalg=OID:sha256WithRSAEncryption\nparams=NULL\n"
        "[sha1rsa]\nalg=OID:sha1WithRSAEncryption\nparams=NULL\n"
        "[name]\nrdn=SET:rdn\n[rdn]\ncn=SEQUENCE:cn\n[cn]\noid=OID:commonName\n"
        "value=UTF8:Parse CA\n"
        "[revoked]\nfirst=SEQUENCE:entry1\nsecond=SEQUENCE:entry2\n"
        "[entry1]\n" +
        std::string(c.revoked) +
        "\n[entry2]\nserial=INTEGER:5\ndate=UTCTIME:200101000000Z\n"
        "[exts]\n" +
        c.extensions + "\n[delta]\noid=OID:2.5.29.27\nvalue=OCTWRAP,INTEGER:1\n" +
        "[number]\noid=OID:2.5.29.20\nvalue=OCTWRAP,INTEGER:1\n";
    const fs::path conf_path = folder / "crl.genconf";
    const fs::path out = folder / "crl.der";
    stwtest::WriteFileBytes(conf_path, conf);
    EXPECT_TRUE(stwtest::Openssl(
        {"asn1parse", "-genconf", conf_path.string(), "-out", out.string(), "-noout"}));
    return stwtest::ReadBytes(out);
}

TEST_P(CrlParseRules, Case) {
    stwtest::TempRoot root;
    const ParseCase& c = GetParam();
    const auto der = EncodeCrl(root.path(), c);
    ASSERT_FALSE(der.empty());
    CRLLoadError error = CRLLoadError::kNone;
    // An index is returned exactly when no load error is reported.
    auto index = CRLIndex::Open(der, &error);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(index != nullptr, c.expected == CRLLoadError::kNone);
    if (index) {
        // Both revoked entries, the case's and serial 5, must be read.
        EXPECT_EQ(index->Count(), 2u);
    }
}

constexpr const char* kEntry = "serial=INTEGER:7\ndate=UTCTIME:200101000000Z";

// GeneralizedTime is accepted for nextUpdate and for an entry's date, but not with fractional
// seconds; a wrong type for nextUpdate, an entry without a serial or with an extra element, an
// extension that is not a SEQUENCE and differing algorithms are kMalformed; a delta indicator is
// kDelta.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrlParseRules,
    ::testing::Values(
        ParseCase{"Valid", "UTCTIME:200201000000Z", kEntry, "n=SEQUENCE:number", "sha256rsa",
                  CRLLoadError::kNone},
        ParseCase{"NoNextUpdateNoExtensions", "", kEntry, "", "sha256rsa", CRLLoadError::kNone},
        ParseCase{"GeneralizedNextUpdate", "GENTIME:20510101000000Z", kEntry, "", "sha256rsa",
                  CRLLoadError::kNone},
        ParseCase{"EntryWithGeneralizedDate", "", "serial=INTEGER:7\ndate=GENTIME:20510101000000Z",
                  "", "sha256rsa", CRLLoadError::kNone},
        ParseCase{"OctetStringForNextUpdate", "OCTETSTRING:200201000000Z", kEntry, "", "sha256rsa",
                  CRLLoadError::kMalformed},
        ParseCase{"GeneralizedNextUpdateWithFraction", "GENTIME:20510101000000.5Z", kEntry, "",
                  "sha256rsa", CRLLoadError::kMalformed},
        ParseCase{"EntryWithoutSerial", "", "date=UTCTIME:200101000000Z", "", "sha256rsa",
                  CRLLoadError::kMalformed},
        ParseCase{"EntryWithExtraElement", "",
                  "serial=INTEGER:7\ndate=UTCTIME:200101000000Z\n"
                  "x=INTEGER:1",
                  "", "sha256rsa", CRLLoadError::kMalformed},
        ParseCase{"DeltaIndicator", "", kEntry, "n=SEQUENCE:number\nd=SEQUENCE:delta", "sha256rsa",
                  CRLLoadError::kDelta},
        ParseCase{"BadExtension", "", kEntry, "n=INTEGER:1", "sha256rsa", CRLLoadError::kMalformed},
        ParseCase{"AlgorithmMismatch", "", kEntry, "", "sha1rsa", CRLLoadError::kMalformed}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CrlParseBytes, LengthsAreCheckedAgainstTheirElement) {
    stwtest::TempRoot root;
    const auto der = EncodeCrl(root.path(), ParseCase{"", "", kEntry, "", "sha256rsa", {}});
    ASSERT_TRUE(CRLIndex::Open(der));

    // The outer length must cover the input exactly: one extra trailing octet or one missing octet
    // both fail.
    auto trailing = der;
    trailing.push_back(0);
    EXPECT_FALSE(CRLIndex::Open(trailing));
    EXPECT_FALSE(CRLIndex::Open(std::span(der).first(der.size() - 1)));

    // Five length octets are refused even when the value is right.
    ASSERT_LT(der[1], 0x80);
    std::vector<uint8_t> five = {0x30, 0x85, 0, 0, 0, 0, der[1]};
    five.insert(five.end(), der.begin() + 2, der.end());
    EXPECT_FALSE(CRLIndex::Open(five));
    std::vector<uint8_t> four = {0x30, 0x84, 0, 0, 0, der[1]};
    four.insert(four.end(), der.begin() + 2, der.end());
    EXPECT_TRUE(CRLIndex::Open(four));

    // A revoked entry whose length runs past its list.
    const std::vector<uint8_t> entry = {0x30, 0x12, 0x02, 0x01, 0x07};
    auto at = std::search(der.begin(), der.end(), entry.begin(), entry.end());
    ASSERT_NE(at, der.end());
    auto overlong = der;
    // 0x7F points past the end of the revoked list, which must fail even though the outer lengths
    // are intact.
    overlong[at - der.begin() + 1] = 0x7F;
    EXPECT_FALSE(CRLIndex::Open(overlong));

    // Empty input and a missing file both fail.
    EXPECT_FALSE(CRLIndex::Open(std::span<const uint8_t>()));
    EXPECT_FALSE(CRLIndex::Open(root.path() / "missing.crl"));
}

struct UtcCase {
    const char* text;
    std::optional<int64_t> seconds;
};

void PrintTo(const UtcCase& c, std::ostream* os) {
    *os << c.text;
}

class UtcTimeRules : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimeRules, Case) {
    std::unique_ptr<ASN1_UTCTIME, decltype(&ASN1_UTCTIME_free)> t(ASN1_UTCTIME_new(),
                                                                  ASN1_UTCTIME_free);
    ASSERT_TRUE(ASN1_STRING_set(t.get(), GetParam().text, -1));
    // ASN1_UTCTIME_get yields Unix seconds, or nullopt for text it refuses.
    EXPECT_EQ(engine::ASN1_UTCTIME_get(t.get()), GetParam().seconds) << GetParam().text;
}

// Years 00–49 mean 20xx and 50–99 mean 19xx, so "50" gives a negative value. An offset is
// subtracted: +0100 on -631152000 gives -631155600, and -0130 on the epoch gives 5400. February 29
// exists in 2000 but not 2001; missing seconds, second 60, no zone, an hours-only offset and month
// 13 are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimeRules,
    ::testing::Values(UtcCase{"491231235959Z", 2524607999}, UtcCase{"500101000000Z", -631152000},
                      UtcCase{"500101000000+0100", -631155600}, UtcCase{"700101000000-0130", 5400},
                      UtcCase{"000229120000Z", 951825600}, UtcCase{"010229120000Z", std::nullopt},
                      UtcCase{"7001010000Z", std::nullopt}, UtcCase{"700101000060Z", std::nullopt},
                      UtcCase{"700101000000", std::nullopt},
                      UtcCase{"700101000000+01", std::nullopt},
                      UtcCase{"701301000000Z", std::nullopt}),
    [](const auto& test) {
        // gtest test names allow only letters, digits and underscores, so '+' and '-' become 'p'
        // and 'm'.
        std::string name = test.param.text;
        std::replace(name.begin(), name.end(), '+', 'p');
        std::replace(name.begin(), name.end(), '-', 'm');
        return "T" + name;
    });

TEST(CrlFileName, SecondNameCountsUp) {
    stwtest::TempRoot root;
    const fs::path folder = root / "crls";
    fs::create_directories(folder);
    // The name is the time in seconds with .crl; while that name is taken, _0, _1 and so on are
    // tried in turn.
    EXPECT_EQ(engine::NewCRLFileName(folder, 1700000000), folder / "1700000000.crl");
    stwtest::WriteFileBytes(folder / "1700000000.crl", "x");
    EXPECT_EQ(engine::NewCRLFileName(folder, 1700000000), folder / "1700000000_0.crl");
    stwtest::WriteFileBytes(folder / "1700000000_0.crl", "x");
    EXPECT_EQ(engine::NewCRLFileName(folder, 1700000000), folder / "1700000000_1.crl");
}

}  // namespace
