#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/ipc/byte_channel.h"
#include "common/ipc/pipe_errors.h"

// One message on a channel travels as one frame: a kind byte (always 0, passed on and ignored),
// the body length as u32le, then the body.
namespace common {

inline constexpr uint8_t kPipeFrameKind = 0;
inline constexpr size_t kPipeFrameHeaderSize = 5;
// The largest body either side accepts. A revocation request carries two certificates and a
// pickup reply at most twenty notifications, all far below this; a peer that declares more is
// refused before anything is allocated.
inline constexpr uint32_t kMaxPipeFrameBody = 1024 * 1024;

struct PipeFrameHeader {
    uint8_t kind = 0;
    uint32_t length = 0;
};

// A frame of body.size() + 5 bytes: kind 0, the length, the body.
std::vector<uint8_t> BuildPipeFrame(std::span<const uint8_t> body);
PipeFrameHeader ParsePipeFrameHeader(std::span<const uint8_t, kPipeFrameHeaderSize> header);

// Sends one frame in one write. Refuses an empty body (kMsgPipeFrameEmptyBody) and a body above
// kMaxPipeFrameBody (kMsgPipeFrameNoMemory); a failed or short write is kMsgPipeFrameWriteFailed.
bool WritePipeFrame(ByteChannel& pipe, std::span<const uint8_t> body, MessageId* error);

// Reads one frame and returns its body. A short header or body is kMsgPipeFrameReadFailed; a
// declared length above kMaxPipeFrameBody is kMsgPipeFrameNoMemory and nothing more is read.
std::optional<std::vector<uint8_t>> ReadPipeFrame(ByteChannel& pipe, uint8_t* kind,
                                                  MessageId* error);

}  // namespace common
