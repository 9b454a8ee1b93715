/*
 * Turns a message body into a frame and back over any ByteChannel. BuildPipeFrame lays out the
 * five-byte header and the body, WritePipeFrame checks the size limits and sends the whole frame
 * in one WriteAll, and ReadPipeFrame reads the header, decodes it with ParsePipeFrameHeader and
 * then reads the body. Failures are reported as a message id through the caller's pointer.
 */
#include "common/ipc/pipe_frame.h"

#include <algorithm>
#include <array>

namespace common {
namespace {

// Largest step by which the body buffer grows; a body of the full 1 MiB limit arrives in 16 steps.
constexpr size_t kPipeFrameReadChunk = 64 * 1024;

}  // namespace

std::vector<uint8_t> BuildPipeFrame(std::span<const uint8_t> body) {
    // The cast cannot cut the length when called from WritePipeFrame, which refuses bodies above
    // kMaxPipeFrameBody first.
    const auto length = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> frame;
    frame.reserve(kPipeFrameHeaderSize + body.size());
    frame.push_back(kPipeFrameKind);
    // Least significant byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<uint8_t>(length >> shift));
    }
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Header: offset 0 kind (1 byte), offset 1 body length (u32le).
PipeFrameHeader ParsePipeFrameHeader(std::span<const uint8_t, kPipeFrameHeaderSize> header) {
    // Reverses the loop in BuildPipeFrame: header bytes 00 2C 01 00 00 give kind 0 and length 300.
    return PipeFrameHeader{header[0], uint32_t{header[1]} | uint32_t{header[2]} << 8 |
                                          uint32_t{header[3]} << 16 | uint32_t{header[4]} << 24};
}

bool WritePipeFrame(ByteChannel& pipe, std::span<const uint8_t> body, MessageId* error) {
    if (body.empty()) {
        *error = kMsgPipeFrameEmptyBody;
        return false;
    }
    if (body.size() > kMaxPipeFrameBody) {
        *error = kMsgPipeFrameNoMemory;
        return false;
    }
    if (!pipe.WriteAll(BuildPipeFrame(body))) {
        *error = kMsgPipeFrameWriteFailed;
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> ReadPipeFrame(ByteChannel& pipe, uint8_t* kind,
                                                  MessageId* error) {
    std::array<uint8_t, kPipeFrameHeaderSize> raw{};
    if (!pipe.ReadExact(raw)) {
        *error = kMsgPipeFrameReadFailed;
        return std::nullopt;
    }
    const PipeFrameHeader header = ParsePipeFrameHeader(raw);
    // Checked before any body memory is taken, so a huge declared length costs nothing.
    if (header.length > kMaxPipeFrameBody) {
        *error = kMsgPipeFrameNoMemory;
        return std::nullopt;
    }
    // The body grows as it arrives, so a peer that declares much and sends little ties up
    // little memory.
    std::vector<uint8_t> body;
    while (body.size() < header.length) {
        const size_t have = body.size();
        // For a declared length of 100000, the first pass grows the body to 65536 and the second
        // to 100000.
        body.resize(have + std::min<size_t>(header.length - have, kPipeFrameReadChunk));
        // Reads only into the part just added, so bytes already received are kept.
        if (!pipe.ReadExact(std::span(body).subspan(have))) {
            *error = kMsgPipeFrameReadFailed;
            return std::nullopt;
        }
    }
    *kind = header.kind;
    return body;
}

}  // namespace common
