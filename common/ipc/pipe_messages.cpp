#include "common/ipc/pipe_messages.h"

#include <array>
#include <chrono>

#include "common/ipc/pipe_frame.h"

namespace common {
namespace {

// How long a reply waits for its client to finish reading, and how much a client may send after
// its request meanwhile; both keep a misbehaving client from holding the connection thread.
constexpr auto kReplyFlushLimit = std::chrono::seconds(10);
constexpr size_t kMaxBytesAfterRequest = 64 * 1024;

}  // namespace

bool ConnectionStream::ReadExact(std::span<uint8_t> out) {
    platform::ErrorCode error = platform::kErrorSuccess;
    return connection_.ReadExact(out, &error);
}

bool ConnectionStream::WriteAll(std::span<const uint8_t> bytes) {
    platform::ErrorCode error = platform::kErrorSuccess;
    return connection_.WriteAll(bytes, &error);
}

std::optional<std::vector<uint8_t>> ReadPipeMessage(platform::PipeConnection& connection,
                                                    uint8_t* kind, MessageId* error) {
    ConnectionStream stream(connection);
    return ReadPipeFrame(stream, kind, error);
}

bool WritePipeMessage(platform::PipeConnection& connection, std::span<const uint8_t> body,
                      MessageId* error) {
    ConnectionStream stream(connection);
    if (!WritePipeFrame(stream, body, error)) {
        return false;
    }
    // The client closes once it has read the reply; wait for that end of data.
    const auto end = std::chrono::steady_clock::now() + kReplyFlushLimit;
    std::array<uint8_t, 1> extra{};
    for (size_t drained = 0; drained < kMaxBytesAfterRequest; ++drained) {
        if (!stream.ReadExact(extra) || std::chrono::steady_clock::now() >= end) {
            break;
        }
    }
    return true;
}

void ClosePipeConnection(std::unique_ptr<platform::PipeConnection> connection) {
    connection.reset();
}

}  // namespace common
