/*
 * Checks the wire layout of revocation and notification records against Wire, an independent
 * encoder, and checks that each Parse reads its own Serialize output back. In this layout dwords
 * are little-endian, strings are a dword byte count followed by UTF-16LE units, and blobs are a
 * dword length followed by raw bytes. Revocation tests build a real root and leaf certificate with
 * TestCa inside a per-test temporary root. Several tests cut a body at every shorter length to
 * show that truncation is rejected; trailing bytes after the last field are accepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/channels/notification_messages.h"
#include "common/channels/revocation_messages.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::crypt::Certificate;

// An encoder of the wire layout written apart from the product's, so both are checked
// against the layout rather than against each other.
struct Wire {
    Bytes bytes;
    // Writes the low byte first: 0x01020304 becomes 04 03 02 01.
    Wire& Dword(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The count is in bytes, not characters: u"N/A" gives 6, then 'N',0,'/',0,'A',0.
    Wire& Text(const std::u16string& s) {
        Dword(static_cast<uint32_t>(s.size() * 2));
        for (char16_t c : s) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        return *this;
    }
    // The count is the blob's byte length, and it is written before the blob's bytes.
    Wire& Blob(const Bytes& b) {
        Dword(static_cast<uint32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

class RevocationRecordsTest : public testing::Test {
  protected:
    // A new CA and leaf are made for each test. Only their DER file contents are kept, for use as
    // blobs and in Cert.
    void SetUp() override {
        ca_ = std::make_unique<stwtest::TestCa>(
            stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Records Root"));
        stwtest::CertSpec spec;
        spec.subject = "/CN=Records Leaf";
        auto leaf = ca_->Issue("leaf", spec);
        leaf_der_ = Read(leaf.der);
        root_der_ = Read(ca_->self().der);
    }
    static Bytes Read(const std::filesystem::path& path) {
        std::string s = stwtest::ReadFileBytes(path);
        return Bytes(s.begin(), s.end());
    }
    // Expects der to decode; the result is dereferenced without a check, so it is only used on
    // TestCa output.
    static Certificate Cert(const Bytes& der) { return *Certificate::FromDer(der); }

    stwtest::TempRoot root_;
    std::unique_ptr<stwtest::TestCa> ca_;
    Bytes leaf_der_, root_der_;
};

TEST_F(RevocationRecordsTest, RequestIsWrittenFieldByFieldAndReadBack) {
    common::RevocationRequest request;
    // The backslash and the non-ASCII letter show that each UTF-16 unit is written as two bytes.
    request.user_name = u"HOST\\\u00e9ve";
    request.session_id = 7;
    request.profile_folder = u"/home/eve";
    request.subject = Cert(leaf_der_);
    request.issuer = Cert(root_der_);
    request.reserved = 0;
    request.caller_process_id = 0x01020304;
    request.cache_only = 0;
    auto body = request.Serialize();
    ASSERT_TRUE(body);
    Wire expected;
    // The Dword(1) after the subject blob is the flag saying an issuer blob follows. The trailing
    // dwords are reserved, caller_process_id and cache_only.
    expected.Text(u"HOST\\\u00e9ve").Dword(7).Text(u"/home/eve").Blob(leaf_der_).Dword(1);
    expected.Blob(root_der_).Dword(0).Dword(0x01020304).Dword(0);
    EXPECT_EQ(*body, expected.bytes);

    auto parsed = common::RevocationRequest::Parse(*body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->user_name, request.user_name);
    EXPECT_EQ(parsed->session_id, 7u);
    EXPECT_EQ(parsed->profile_folder, u"/home/eve");
    EXPECT_EQ(parsed->subject->der(), leaf_der_);
    ASSERT_TRUE(parsed->issuer);
    EXPECT_EQ(parsed->issuer->der(), root_der_);
    EXPECT_EQ(parsed->caller_process_id, 0x01020304u);
}

TEST_F(RevocationRecordsTest, RequestWithoutIssuerCarriesFlagZeroAndNoBlob) {
    // Fields in declaration order: user_name, session_id, profile_folder, subject, issuer,
    // reserved, caller_process_id, cache_only. With no issuer, the flag is 0 and no blob follows
    // it.
    common::RevocationRequest request{u"SYSTEM", 0, u"N/A", Cert(leaf_der_), std::nullopt, 0, 9, 1};
    Wire expected;
    expected.Text(u"SYSTEM").Dword(0).Text(u"N/A").Blob(leaf_der_).Dword(0);
    expected.Dword(0).Dword(9).Dword(1);
    EXPECT_EQ(request.Serialize(), expected.bytes);
    auto parsed = common::RevocationRequest::Parse(expected.bytes);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->issuer);
    EXPECT_EQ(parsed->cache_only, 1u);
}

// Serialize refuses a missing subject, an empty user name and an empty profile folder; each is
// tried with the other two valid.
TEST_F(RevocationRecordsTest, RequestMissingPartsIsNotWritten) {
    common::RevocationRequest request{u"SYSTEM", 0, u"N/A", std::nullopt, std::nullopt, 0, 0, 0};
    EXPECT_FALSE(request.Serialize());
    request.subject = Cert(leaf_der_);
    request.user_name.clear();
    EXPECT_FALSE(request.Serialize());
    request.user_name = u"SYSTEM";
    request.profile_folder.clear();
    EXPECT_FALSE(request.Serialize());
}

TEST_F(RevocationRecordsTest, EveryCutOfTheBodyFailsToParse) {
    Wire full;
    full.Text(u"SYSTEM").Dword(0).Text(u"N/A").Blob(leaf_der_).Dword(1).Blob(root_der_);
    full.Dword(0).Dword(1).Dword(0);
    ASSERT_TRUE(common::RevocationRequest::Parse(full.bytes));
    // Every prefix fails, including the empty one at cut 0.
    for (size_t cut = 0; cut < full.bytes.size(); ++cut) {
        std::span<const uint8_t> part(full.bytes.data(), cut);
        EXPECT_FALSE(common::RevocationRequest::Parse(part)) << "cut at " << cut;
    }
    Bytes longer = full.bytes;
    longer.push_back(0xAA);
    EXPECT_TRUE(common::RevocationRequest::Parse(longer)) << "bytes after the last field";
}

TEST_F(RevocationRecordsTest, BadCertificatesInTheRequest) {
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x05};
    Wire bad_subject;
    // A subject that does not decode makes the whole request fail to parse.
    bad_subject.Text(u"SYSTEM").Dword(0).Text(u"N/A").Blob(junk).Dword(0).Dword(0).Dword(0).Dword(
        0);
    EXPECT_FALSE(common::RevocationRequest::Parse(bad_subject.bytes));

    Wire bad_issuer;
    // The issuer flag is 1 but the issuer blob does not decode. Parsing still succeeds and simply
    // leaves issuer empty.
    bad_issuer.Text(u"SYSTEM").Dword(0).Text(u"N/A").Blob(leaf_der_).Dword(1).Blob(junk);
    bad_issuer.Dword(0).Dword(0).Dword(0);
    auto parsed = common::RevocationRequest::Parse(bad_issuer.bytes);
    ASSERT_TRUE(parsed) << "an undecodable issuer leaves the request without one";
    EXPECT_FALSE(parsed->issuer);
}

TEST(RevocationReply, IsTwentyEightBytesAndFillsOnlyWhatTheCallerHolds) {
    // The CERT_REVOCATION_STATUS fields in order are cbSize, dwIndex, dwError, dwReason,
    // fHasFreshnessTime and dwFreshnessTime. The reply is the leading dword argument followed by
    // those six fields: 7 dwords, 28 bytes.
    CERT_REVOCATION_STATUS status{24, 0, CRYPT_E_REVOKED, 1, 1, 3600};
    auto body = common::SerializeRevocationReply(0, status);
    Wire expected;
    expected.Dword(0).Dword(24).Dword(0).Dword(CRYPT_E_REVOKED).Dword(1).Dword(1).Dword(3600);
    EXPECT_EQ(body, expected.bytes);
    EXPECT_EQ(body.size(), 28u);

    // With cbSize 16, only the first four fields are in the caller's block. cbSize keeps the
    // caller's 16, dwIndex goes from 5 to 0, error and reason are filled, and the freshness fields
    // keep 77 and 88.
    CERT_REVOCATION_STATUS small{16, 5, 0, 0, 77, 88};
    ASSERT_TRUE(common::ParseRevocationReply(body, &small));
    EXPECT_EQ(small.cbSize, 16u);
    EXPECT_EQ(small.dwIndex, 0u);
    EXPECT_EQ(small.dwError, CRYPT_E_REVOKED);
    EXPECT_EQ(small.dwReason, 1u);
    EXPECT_EQ(small.fHasFreshnessTime, 77) << "not part of a 16-byte block";
    EXPECT_EQ(small.dwFreshnessTime, 88u);

    CERT_REVOCATION_STATUS full{24, 5, 0, 0, 0, 0};
    ASSERT_TRUE(common::ParseRevocationReply(body, &full));
    EXPECT_EQ(full.fHasFreshnessTime, 1);
    EXPECT_EQ(full.dwFreshnessTime, 3600u);

    CERT_REVOCATION_STATUS untouched{24, 5, 6, 7, 8, 9};
    // A body one byte short is refused, and the caller's struct is left as it was.
    std::span<const uint8_t> short_body(body.data(), body.size() - 1);
    EXPECT_FALSE(common::ParseRevocationReply(short_body, &untouched));
    EXPECT_EQ(untouched.dwError, 6u);
}

TEST(NotificationRecords, RequestBytesAndRequiredFields) {
    common::NotificationRequest request{u"HOST\\alice", 3, u"/home/alice", common::kCommandPickup};
    Wire expected;
    // kCommandPickup goes out as the dword 2.
    expected.Text(u"HOST\\alice").Dword(3).Text(u"/home/alice").Dword(2);
    EXPECT_EQ(request.Serialize(), expected.bytes);
    auto parsed = common::NotificationRequest::Parse(expected.bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->user_name, u"HOST\\alice");
    EXPECT_EQ(parsed->session_id, 3u);
    EXPECT_EQ(parsed->command, 2u);
    for (size_t cut = 0; cut < expected.bytes.size(); ++cut)
        EXPECT_FALSE(common::NotificationRequest::Parse({expected.bytes.data(), cut}));
    // An empty profile folder is refused, just as it is for revocation requests.
    request.profile_folder.clear();
    EXPECT_FALSE(request.Serialize());
}

TEST(NotificationRecords, ReplyCarriesRecordsInQueueOrder) {
    common::NotificationQueue queue;
    queue.push_back({123456, common::kNotifyRevoked, 1700000000, u"T1", u"N1", u"D1\r\n"});
    queue.push_back({123457, common::kNotifyGood, 1700000001, u"T2", u"", u"D2"});
    // The reply is the status, then the record count, then each record in queue order as id, kind,
    // time and three strings. kNotifyRevoked goes out as 1, kNotifyGood as 0, and an empty string
    // as a zero count.
    auto body = common::NotificationReply::Serialize(1, &queue);
    Wire expected;
    expected.Dword(1).Dword(2);
    expected.Dword(123456).Dword(1).Dword(1700000000).Text(u"T1").Text(u"N1").Text(u"D1\r\n");
    expected.Dword(123457).Dword(0).Dword(1700000001).Text(u"T2").Text(u"").Text(u"D2");
    EXPECT_EQ(body, expected.bytes);

    auto parsed = common::NotificationReply::Parse(body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->status, 1u);
    ASSERT_EQ(parsed->records.size(), 2u);
    EXPECT_EQ(parsed->records[0], queue[0]);
    EXPECT_EQ(parsed->records[1], queue[1]);
    for (size_t cut = 0; cut < body.size(); ++cut)
        EXPECT_FALSE(common::NotificationReply::Parse({body.data(), cut})) << cut;

    // A null queue gives only the status and a zero count, 8 bytes in all, and parses back with no
    // records.
    auto empty = common::NotificationReply::Serialize(0, nullptr);
    EXPECT_EQ(empty, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    auto parsed_empty = common::NotificationReply::Parse(empty);
    ASSERT_TRUE(parsed_empty);
    EXPECT_TRUE(parsed_empty->records.empty());
}

}  // namespace
