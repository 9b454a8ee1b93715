/*
 * Opens a client connection to a named pipe's Unix socket, trying again every few milliseconds
 * until the budget runs out. The u16 pipe name becomes a socket path through PipeSocketPath, and
 * connect errors become the pipe error codes the caller sees. On success, the kernel-recorded
 * credentials of the server go into the PipeConnection, which gets no time limit and no slot.
 */
#include "platform/pipes/pipe_connector.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/pipes/pipe_path.h"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

}  // namespace

std::unique_ptr<PipeConnection> PipeConnector::Connect(std::u16string_view pipe_path,
                                                       uint32_t budget_ms, ErrorCode* error,
                                                       const StopSignal* stop) {
    auto path = PipeSocketPath(pipe_path, error);
    if (!path)
        return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // PipeSocketPath has already refused paths that do not fit, and the zeroed address keeps the
    // copy NUL-terminated.
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    for (;;) {
        // Non-blocking, so a server whose listen queue is full fails at once with EAGAIN instead
        // of holding up the retry loop.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *error = FromErrno(errno);
            return nullptr;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ucred cred{};
            socklen_t length = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
                *error = FromErrno(errno);
                close(fd);
                return nullptr;
            }
            *error = kErrorSuccess;
            // With default Limits and no slot, the client's reads and writes wait as long as the
            // server keeps the connection.
            return std::make_unique<PipeConnection>(
                fd, PeerCredentials{cred.pid, cred.uid, cred.gid}, PipeConnection::Limits{});
        }
        const int err = errno;
        close(fd);
        // A missing socket, a socket without a listener and a full queue are each retried. When
        // the budget ends, error keeps the last of these codes.
        if (err == ENOENT) {
            *error = kErrorFileNotFound;
        } else if (err == ECONNREFUSED) {
            *error = kErrorPipeNotConnected;
        } else if (err == EAGAIN) {
            *error = kErrorPipeBusy;
        } else if (err != EINTR) {
            *error = FromErrno(err);
            // Any other failure ends the tries at once.
            return nullptr;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return nullptr;
        // The last pause is cut to what is left of the budget; with 4 ms left it is 4 ms, not 10.
        const auto pause =
            std::min(kRetryPause, std::chrono::ceil<std::chrono::milliseconds>(end - now));
        if (stop ? stop->WaitFor(pause) : (std::this_thread::sleep_for(pause), false)) {
            *error = kErrorOperationAborted;
            return nullptr;
        }
    }
}

}  // namespace platform
