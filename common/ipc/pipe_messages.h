#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/ipc/byte_channel.h"
#include "common/ipc/pipe_errors.h"
#include "platform/pipes/pipe_connection.h"

// One request frame in, one reply frame out: what a connection thread does with its connection.
namespace common {

// The frame code's view of a pipe connection for one exchange: the connection's time limit,
// started when the stream is made, bounds every read and write of the stream together, so a
// peer cannot stretch a frame by sending it in pieces.
class ConnectionStream : public ByteChannel {
  public:
    explicit ConnectionStream(platform::PipeConnection& connection)
        : connection_(connection), deadline_(connection.StartDeadline()) {}
    bool ReadExact(std::span<uint8_t> out) override;
    bool WriteAll(std::span<const uint8_t> bytes) override;
    // The connection's error of the last read or write that failed (kErrorTimeout, a peer that
    // hung up), which the frame's message id does not tell.
    platform::ErrorCode error() const { return error_; }

  private:
    platform::PipeConnection& connection_;
    const platform::PipeConnection::Deadline deadline_;
    platform::ErrorCode error_ = platform::kErrorSuccess;
};

// One frame's body (ReadPipeFrame) within one time limit; fails with the frame's message id.
std::optional<std::vector<uint8_t>> ReadPipeMessage(platform::PipeConnection& connection,
                                                    uint8_t* kind, MessageId* error);
// Writes one frame; once it returns true, closing the connection loses nothing of it.
bool WritePipeMessage(platform::PipeConnection& connection, std::span<const uint8_t> body,
                      MessageId* error);
// Ends the connection.
void ClosePipeConnection(std::unique_ptr<platform::PipeConnection> connection);

}  // namespace common
