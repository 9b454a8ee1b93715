#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/pipes/pipe_connection.h"
#include "platform/win_error.h"

namespace platform {

// The instance limit of the original pipes.
inline constexpr size_t kMaxPipeConnections = 255;
// No user holds more of a server's connections than this: a quarter of them, so that at least
// four users would have to join forces to keep the others waiting, and still many times what one
// user's programs ask at once (one connection per certificate being checked).
inline constexpr size_t kMaxPipeConnectionsPerUser = kMaxPipeConnections / 4;
inline constexpr std::chrono::milliseconds kPipeFrameTimeLimit{10000};

// The server end of a named pipe: a listening socket, mode 0666, that every local user may
// connect to. The caller runs the accept loop and its connection threads; the server keeps any
// client from exhausting it: each exchange of a connection has one time limit, no more than
// max_connections connections are open at once (further clients wait in the listen queue until one
// closes), and a client whose user already holds max_connections_per_user of them is closed at
// once, unanswered.
class PipeServer {
  public:
    struct Limits {
        std::chrono::milliseconds io_timeout = kPipeFrameTimeLimit;
        size_t max_connections = kMaxPipeConnections;
        size_t max_connections_per_user = kMaxPipeConnectionsPerUser;
    };

    // kErrorAlreadyExists when a live server already listens on the path.
    static std::unique_ptr<PipeServer> Listen(std::u16string_view pipe_path, ErrorCode* error);
    static std::unique_ptr<PipeServer> Listen(std::u16string_view pipe_path, Limits limits,
                                              ErrorCode* error);
    // Closes the socket and removes its name.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // The next client, once a connection slot is free; nullptr with kErrorNoData after Stop or
    // once the socket listens no more (shut down or closed by anyone).
    // Any number of threads may wait here at once: the thread blocks in the system's accept, so
    // a new client wakes one waiting thread and costs the others nothing. Transient failures
    // (descriptor or memory shortage) are waited out, not reported; clients beyond their user's
    // share are closed on the way.
    std::unique_ptr<PipeConnection> Accept(ErrorCode* error);
    // Ends every waiting Accept and every later one, and refuses clients from now on; any
    // thread may call it.
    void Stop();

  private:
    PipeServer(int fd, int wake_fd, std::filesystem::path path, Limits limits);
    // False once stopped.
    bool PauseForShortage() const;

    int fd_;
    int wake_fd_;
    std::atomic<bool> stopped_{false};
    std::filesystem::path path_;
    Limits limits_;
    std::shared_ptr<ConnectionSlots> slots_;
};

}  // namespace platform
