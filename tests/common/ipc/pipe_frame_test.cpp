/*
 * Tests the pipe frame: a five-byte header of one kind byte and a little-endian 32-bit body
 * length, followed by the body. Frames are built in memory, written with a single WriteAll and
 * read back from a MemoryStream, so no peer is needed. Missing or short bytes fail with
 * kMsgPipeFrameReadFailed. Lengths above kMaxPipeFrameBody fail with kMsgPipeFrameNoMemory, and
 * that refusal comes before any body byte is read.
 */
#include "common/ipc/pipe_frame.h"

#include <gtest/gtest.h>

#include "common/ipc/message_buffer.h"
#include "tests/common/ipc/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PipeFrame, BuildsKindLengthAndBody) {
    // Building from an empty body gives a bare header: kind 0, length 0.
    EXPECT_EQ(common::BuildPipeFrame({}), (Bytes{0, 0, 0, 0, 0}));
    common::MessageBuffer body;
    ASSERT_TRUE(body.PutString(u"AB"));
    EXPECT_EQ(common::BuildPipeFrame(body.GetBytes()),
              (Bytes{0, 8, 0, 0, 0, 0x04, 0, 0, 0, 0x41, 0, 0x42, 0}));
    // 0x012345 body bytes give the length bytes 45 23 01 00, lowest first.
    const Bytes big(0x012345, 0xAB);
    const Bytes frame = common::BuildPipeFrame(big);
    ASSERT_EQ(frame.size(), big.size() + 5);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), (Bytes{0, 0x45, 0x23, 0x01, 0}));
}

TEST(PipeFrame, WritesOneWholeFrameAndReadsItBack) {
    stwtest::MemoryStream out;
    const Bytes body = {9, 8, 7};
    common::MessageId error = 0;
    ASSERT_TRUE(common::WritePipeFrame(out, body, &error));
    // Header and body leave in one write, not two.
    EXPECT_EQ(out.writes, 1);
    EXPECT_EQ(out.written, (Bytes{0, 3, 0, 0, 0, 9, 8, 7}));

    stwtest::MemoryStream in(out.written);
    uint8_t kind = 0xFF;
    // kind starts at 0xFF, so reading 0 shows the header's kind was stored.
    EXPECT_EQ(common::ReadPipeFrame(in, &kind, &error), body);
    EXPECT_EQ(kind, 0);
}

TEST(PipeFrame, PassesAnyKindOn) {
    stwtest::MemoryStream in(Bytes{7, 1, 0, 0, 0, 0x55});
    uint8_t kind = 0;
    common::MessageId error = 0;
    EXPECT_EQ(common::ReadPipeFrame(in, &kind, &error), Bytes{0x55});
    EXPECT_EQ(kind, 7);
}

TEST(PipeFrame, RefusesToWriteAnEmptyOrOversizedBody) {
    stwtest::MemoryStream out;
    common::MessageId error = 0;
    // An empty body is refused, and one byte over the maximum fails as no-memory. Neither attempt
    // writes anything.
    EXPECT_FALSE(common::WritePipeFrame(out, {}, &error));
    EXPECT_EQ(error, common::kMsgPipeFrameEmptyBody);
    const Bytes too_big(common::kMaxPipeFrameBody + 1);
    EXPECT_FALSE(common::WritePipeFrame(out, too_big, &error));
    EXPECT_EQ(error, common::kMsgPipeFrameNoMemory);
    EXPECT_EQ(out.writes, 0);
}

struct BadFrame {
    const char* name;
    Bytes wire;
    common::MessageId error;
};

class BadFrameTest : public testing::TestWithParam<BadFrame> {};

TEST_P(BadFrameTest, FailsWithItsId) {
    stwtest::MemoryStream in(GetParam().wire);
    uint8_t kind = 0;
    common::MessageId error = 0;
    EXPECT_FALSE(common::ReadPipeFrame(in, &kind, &error));
    EXPECT_EQ(error, GetParam().error);
}

// over_long declares 0x00400001 bytes and max_u32 the largest length; both fail as no-memory. The
// first three rows run out of bytes and fail as read failures instead.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFrameTest,
    testing::Values(
        BadFrame{"no_bytes", {}, common::kMsgPipeFrameReadFailed},
        BadFrame{"short_header", {0, 4, 0, 0}, common::kMsgPipeFrameReadFailed},
        BadFrame{"truncated_body", {0, 4, 0, 0, 0, 1, 2}, common::kMsgPipeFrameReadFailed},
        BadFrame{"over_long", {0, 0x01, 0x00, 0x40, 0x00}, common::kMsgPipeFrameNoMemory},
        BadFrame{"max_u32", {0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, common::kMsgPipeFrameNoMemory}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PipeFrame, OverLongLengthIsRefusedBeforeReadingTheBody) {
    Bytes wire = {0, 0x01, 0x00, 0x40, 0x00};
    wire.resize(wire.size() + 64, 0xEE);
    stwtest::MemoryStream in(wire);
    uint8_t kind = 0;
    common::MessageId error = 0;
    EXPECT_FALSE(common::ReadPipeFrame(in, &kind, &error));
    // Only the header is consumed; the 64 bytes after it stay unread.
    EXPECT_EQ(in.consumed(), common::kPipeFrameHeaderSize);
}

TEST(PipeFrame, LargestAllowedBodyPasses) {
    // Exactly kMaxPipeFrameBody bytes pass both ways, so the limit is inclusive.
    Bytes body(common::kMaxPipeFrameBody, 0x5A);
    stwtest::MemoryStream out;
    common::MessageId error = 0;
    ASSERT_TRUE(common::WritePipeFrame(out, body, &error));
    stwtest::MemoryStream in(out.written);
    uint8_t kind = 0;
    auto read = common::ReadPipeFrame(in, &kind, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), body.size());
}

}  // namespace
