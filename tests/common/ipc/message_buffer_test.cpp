/*
 * Tests MessageBuffer's wire format and its bounds checks. A buffer constructed empty only writes,
 * and one constructed from bytes only reads; neither ever switches mode. Dwords are four
 * little-endian bytes. Strings and blobs are a four-byte byte count followed by the bytes, with
 * strings as UTF-16LE and no terminator. A revocation status travels with the size its sender
 * gave, and reads fill only the fields that size covers.
 */
#include "common/ipc/message_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(const common::MessageBuffer& buffer) {
    return buffer.GetBytes();
}

TEST(MessageBufferWrite, EncodesPrimitivesByteForByte) {
    common::MessageBuffer buffer;
    ASSERT_TRUE(buffer.PutString(u"AB"));
    ASSERT_TRUE(buffer.PutString(u""));
    ASSERT_TRUE(buffer.PutDword(0x11223344));
    const uint8_t blob[] = {0xDE, 0xAD};
    ASSERT_TRUE(buffer.PutBlob(blob));
    ASSERT_TRUE(buffer.PutString(u"\u20AC"));
    // The euro sign U+20AC is a single UTF-16 unit, so its count is 2 and its bytes are AC 20.
    EXPECT_EQ(Written(buffer), (Bytes{0x04, 0,    0,    0,    0x41, 0,    0x42, 0,  // "AB"
                                      0,    0,    0,    0,                          // ""
                                      0x44, 0x33, 0x22, 0x11,                       // dword
                                      0x02, 0,    0,    0,    0xDE, 0xAD,           // blob
                                      0x02, 0,    0,    0,    0xAC, 0x20}));        // euro sign
}

// cb_size is what the sender puts in the struct; wire_size is the number of bytes expected on the
// wire.
struct StatusCase {
    const char* name;
    uint32_t cb_size;
    size_t wire_size;
};

class RevocationStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(RevocationStatusTest, TravelsWithTheSendersSize) {
    // Fields in order: cbSize, dwIndex, dwError, dwReason, fHasFreshnessTime, dwFreshnessTime.
    CERT_REVOCATION_STATUS status{GetParam().cb_size, 1, 0x80092010, 3, 1, 77};
    common::MessageBuffer out;
    ASSERT_TRUE(out.PutRevocationStatus(status));
    const Bytes wire = out.GetBytes();
    ASSERT_EQ(wire.size(), GetParam().wire_size);
    // The first 16 bytes are the same for every size: cbSize, index 1, error 0x80092010 in
    // little-endian order, and reason 3.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 16),
              (Bytes{uint8_t(GetParam().cb_size), 0, 0, 0, 1, 0, 0, 0, 0x10, 0x20, 0x09, 0x80, 3, 0,
                     0, 0}));

    common::MessageBuffer in(wire);
    auto read = in.GetRevocationStatus();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->cbSize, GetParam().cb_size);
    EXPECT_EQ(read->dwError, 0x80092010u);
    EXPECT_EQ(read->dwReason, 3u);
    // Only the 24-byte form carries the freshness fields; the shorter forms read them as zero.
    const bool fresh = GetParam().wire_size == 24;
    EXPECT_EQ(read->fHasFreshnessTime, fresh ? 1 : 0);
    EXPECT_EQ(read->dwFreshnessTime, fresh ? 77u : 0u);
    EXPECT_EQ(in.remaining(), 0u);
}

// A cbSize of 12, below the 16-byte base, still travels as 16 bytes but keeps 12 in its size
// field.
INSTANTIATE_TEST_SUITE_P(Sizes, RevocationStatusTest,
                         testing::Values(StatusCase{"full", 24, 24}, StatusCase{"base", 16, 16},
                                         StatusCase{"short", 12, 16}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MessageBufferRead, ReadsBackWhatWasWritten) {
    common::MessageBuffer out;
    const uint8_t blob[] = {1, 2, 3};
    ASSERT_TRUE(out.PutDword(42));
    // The emoji lies outside the BMP, so it is a surrogate pair of two units and must survive the
    // round trip intact.
    ASSERT_TRUE(out.PutString(u"HOST\\alice \U0001F600"));
    ASSERT_TRUE(out.PutBlob(blob));
    ASSERT_TRUE(out.PutBlob({}));
    const Bytes wire = out.GetBytes();

    common::MessageBuffer in(wire);
    uint32_t value = 0;
    ASSERT_TRUE(in.GetDword(&value));
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(in.GetString(), u"HOST\\alice \U0001F600");
    EXPECT_EQ(in.GetBlob(), (Bytes{1, 2, 3}));
    EXPECT_EQ(in.GetBlob(), Bytes{});
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_FALSE(in.GetDword(&value));
}

TEST(MessageBufferRead, RefusesCountsBeyondTheBytes) {
    // The count claims more bytes than follow, so both the string read and the blob read must
    // fail.
    const Bytes wire = {0x06, 0, 0, 0, 0x41, 0, 0x42, 0};  // says 6 bytes, has 4
    common::MessageBuffer as_string(wire);
    EXPECT_FALSE(as_string.GetString());
    common::MessageBuffer as_blob(wire);
    EXPECT_FALSE(as_blob.GetBlob());

    // A count of 0xFFFFFFFF must fail cleanly, not wrap around in the bounds check.
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x41};
    common::MessageBuffer big(huge);
    EXPECT_FALSE(big.GetString());

    const Bytes short_dword = {1, 2, 3};
    common::MessageBuffer three(short_dword);
    uint32_t value = 0;
    EXPECT_FALSE(three.GetDword(&value));

    // The size field says 24, but only 20 bytes exist in all, so the read must fail rather than
    // zero-fill.
    const Bytes short_status = {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    common::MessageBuffer status(short_status);
    EXPECT_FALSE(status.GetRevocationStatus());
}

TEST(MessageBufferRead, OddStringCountLosesItsLastByte) {
    // Count 3 takes three bytes: 41 00 form "A", and the lone 42 is dropped. The dword after it
    // still starts at 07, giving 7.
    const Bytes wire = {0x03, 0, 0, 0, 0x41, 0, 0x42, 0x07, 0, 0, 0};
    common::MessageBuffer in(wire);
    EXPECT_EQ(in.GetString(), u"A");
    uint32_t value = 0;
    ASSERT_TRUE(in.GetDword(&value));
    EXPECT_EQ(value, 7u);
}

TEST(MessageBufferMode, NeverChanges) {
    common::MessageBuffer writing;
    ASSERT_TRUE(writing.PutDword(1));
    uint32_t value = 0;
    EXPECT_FALSE(writing.GetDword(&value));
    EXPECT_FALSE(writing.GetString());
    EXPECT_FALSE(writing.GetRevocationStatus());

    const Bytes wire = {1, 0, 0, 0};
    common::MessageBuffer reading(wire);
    EXPECT_FALSE(reading.PutDword(1));
    EXPECT_FALSE(reading.PutString(u"x"));
    EXPECT_FALSE(reading.PutRevocationStatus({}));
    // A reading buffer has no written bytes to give back.
    EXPECT_TRUE(reading.GetBytes().empty());
    ASSERT_TRUE(reading.GetDword(&value));
    EXPECT_EQ(value, 1u);
}

}  // namespace
