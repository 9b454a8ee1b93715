#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/stop_signal.h"
#include "platform/win_error.h"

namespace platform {

// Who is on the other end, as the kernel recorded it when the connection was made.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

class ConnectionSlots;

// One connection of a named pipe. Reads and writes go to the full length; writes never raise
// SIGPIPE. A server's connection gives every exchange a time limit; a client's waits as long as
// the server keeps the connection. A server's connection holds one of its server's slots,
// charged to the client's user, until it goes. What travels on it is the channels' frames
// (common/ipc/pipe_frame.h).
class PipeConnection {
  public:
    struct Limits {
        std::optional<std::chrono::milliseconds> io_timeout;  // none: no limit
    };
    // When an exchange must be over; none: no limit.
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Takes the connected socket.
    PipeConnection(int fd, PeerCredentials peer, Limits limits,
                   std::shared_ptr<ConnectionSlots> slot = nullptr);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    const PeerCredentials& peer() const { return peer_; }
    // The socket, for waiting on it beside other descriptors (its peer hanging up shows as
    // POLLHUP); the connection keeps it.
    int fd() const { return fd_; }
    // Whether the peer has sent something within `within` (or has closed its end). What has
    // arrived is taken in for the reads that follow.
    bool BytesArriveWithin(std::chrono::milliseconds within);
    // Whether a read of `count` bytes would take them without waiting.
    bool HoldsWaiting(size_t count) const;
    // The time limit of each later read or write; none: no limit.
    void set_io_timeout(std::optional<std::chrono::milliseconds> io_timeout) {
        limits_.io_timeout = io_timeout;
    }
    // Once `stop` is raised every read or write fails at once with kErrorOperationAborted. The
    // signal must outlive the connection.
    void set_stop_signal(const StopSignal* stop) { stop_ = stop; }

    // The connection stops counting against its server's connections (its work now waits on
    // something that counts it itself); it stays open.
    void GiveBackSlot();

    // The deadline of an exchange that starts now: the time limit from now on.
    Deadline StartDeadline() const;

    // kErrorBrokenPipe when the peer closed, kErrorTimeout when the limit passed. Without a
    // deadline each call has the time limit to itself.
    bool ReadExact(std::span<uint8_t> out, ErrorCode* error);
    bool ReadExact(std::span<uint8_t> out, const Deadline& deadline, ErrorCode* error);
    bool WriteAll(std::span<const uint8_t> bytes, ErrorCode* error);
    bool WriteAll(std::span<const uint8_t> bytes, const Deadline& deadline, ErrorCode* error);

  private:
    // One non-blocking read of what has arrived into the read-ahead, which must be used up;
    // recv's result.
    ssize_t TakeIntoReadAhead();

    // Bytes received beyond what a read asked for, handed out first by the next reads.
    static constexpr size_t kReadAheadSize = 4096;
    std::vector<uint8_t> read_ahead_;
    size_t read_ahead_at_ = 0;

    int fd_;
    PeerCredentials peer_;
    Limits limits_;
    std::shared_ptr<ConnectionSlots> slot_;
    const StopSignal* stop_ = nullptr;
};

}  // namespace platform
