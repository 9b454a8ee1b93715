#include "platform/pipes/pipe_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/identity.h"
#include "platform/pipes/connection_slots.h"
#include "platform/pipes/pipe_path.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr mode_t kPipeFolderMode = 0755;
constexpr mode_t kSocketMode = 0666;
// After running out of descriptors or memory, Accept tries again this much later.
constexpr int kShortageRetryMs = 10;

sockaddr_un SocketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The pipe folder must be a real folder that only root or the caller can write.
bool EnsurePipeFolder(ErrorCode* error) {
    const auto folder = PipeFolder();
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (mkdir(folder.c_str(), kPipeFolderMode) != 0 && errno != EEXIST) {
            *error = FromErrno(errno);
            return false;
        }
        if (lstat(folder.c_str(), &st) != 0) {
            *error = FromErrno(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != ThreadEffectiveUid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = kErrorAccessDenied;
        return false;
    }
    return true;
}

bool SomeoneListens(const std::filesystem::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = SocketAddress(path);
    bool listening =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    close(fd);
    return listening;
}

using Fd = platform::UniqueFd;

}  // namespace

std::unique_ptr<PipeServer> PipeServer::Listen(std::u16string_view pipe_path, ErrorCode* error) {
    return Listen(pipe_path, Limits{}, error);
}

std::unique_ptr<PipeServer> PipeServer::Listen(std::u16string_view pipe_path, Limits limits,
                                               ErrorCode* error) {
    auto path = PipeSocketPath(pipe_path, error);
    if (!path || !EnsurePipeFolder(error))
        return nullptr;
    if (SomeoneListens(*path)) {
        *error = kErrorAlreadyExists;
        return nullptr;
    }
    // Blocking: threads wait for clients in accept itself.
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd.get() < 0 || wake.get() < 0) {
        *error = FromErrno(errno);
        return nullptr;
    }
    // Bound under a private name and renamed into place, so the channel's name never shows a
    // socket with the wrong mode and a stale socket is replaced in one step.
    static std::atomic<unsigned> sequence{0};
    const std::filesystem::path staging =
        path->string() + ".new-" + std::to_string(getpid()) + "-" + std::to_string(sequence++);
    sockaddr_un address = SocketAddress(staging);
    unlink(staging.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = FromErrno(errno);
        return nullptr;
    }
    if (chmod(staging.c_str(), kSocketMode) != 0 || listen(fd.get(), SOMAXCONN) != 0 ||
        rename(staging.c_str(), path->c_str()) != 0) {
        *error = FromErrno(errno);
        unlink(staging.c_str());
        return nullptr;
    }
    *error = kErrorSuccess;
    return std::unique_ptr<PipeServer>(new PipeServer(fd.release(), wake.release(), *path, limits));
}

PipeServer::PipeServer(int fd, int wake_fd, std::filesystem::path path, Limits limits)
    : fd_(fd),
      wake_fd_(wake_fd),
      path_(std::move(path)),
      limits_(limits),
      slots_(std::make_shared<ConnectionSlots>(limits.max_connections,
                                               limits.max_connections_per_user)) {}

PipeServer::~PipeServer() {
    Stop();
    close(fd_);
    close(wake_fd_);
    // Only a dead name goes: a newer server may have taken the name over.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !SomeoneListens(path_))
        unlink(path_.c_str());
}

void PipeServer::Stop() {
    stopped_ = true;
    slots_->Stop();
    // Shutting the listening socket down ends every accept blocked on it (with EINVAL) and
    // refuses new clients; the eventfd ends a pause for a shortage.
    shutdown(fd_, SHUT_RDWR);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

// Short of descriptors or memory, only the stop ends the pause early; clients wait in the queue
// meanwhile.
bool PipeServer::PauseForShortage() const {
    struct pollfd stop = {wake_fd_, POLLIN, 0};
    return poll(&stop, 1, kShortageRetryMs) <= 0 && !stopped_;
}

std::unique_ptr<PipeConnection> PipeServer::Accept(ErrorCode* error) {
    if (!slots_->Take()) {
        *error = kErrorNoData;
        return nullptr;
    }
    for (;;) {
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            const int failure = errno;
            const bool shortage =
                failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM;
            // A client that gave up while queued, or a signal: the next one is waited for.
            const bool passing = failure == EINTR || failure == ECONNABORTED || failure == EPROTO;
            if (!stopped_ && (passing || (shortage && PauseForShortage())))
                continue;
            // A socket shut down or closed under the server listens no more, whoever did it.
            const bool dead = failure == EINVAL || failure == EBADF || failure == ENOTSOCK;
            *error = stopped_ || dead ? kErrorNoData : FromErrno(failure);
            slots_->Give();
            return nullptr;
        }
        ucred cred{};
        socklen_t length = sizeof cred;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
            !slots_->ChargeTo(cred.uid)) {
            close(client);
            continue;
        }
        PipeConnection::Limits limits;
        limits.io_timeout = limits_.io_timeout;
        *error = kErrorSuccess;
        return std::make_unique<PipeConnection>(
            client, PeerCredentials{cred.pid, cred.uid, cred.gid}, limits, slots_);
    }
}

}  // namespace platform
