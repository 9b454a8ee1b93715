#include "platform/pipes/pipe_connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/pipes/connection_slots.h"

namespace platform {
namespace {

// Waits until the socket is ready, the deadline passes (kErrorTimeout) or the stop signal is
// raised (kErrorOperationAborted).
bool AwaitReady(int fd, short events,
                const std::optional<std::chrono::steady_clock::time_point>& deadline,
                const StopSignal* stop, ErrorCode* error) {
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                *error = kErrorTimeout;
                return false;
            }
            wait_ms = static_cast<int>(left.count());
        }
        struct pollfd pfd[2]{};
        pfd[0].fd = fd;
        pfd[0].events = events;
        pfd[1].fd = stop ? stop->fd() : -1;  // poll skips a negative descriptor
        pfd[1].events = POLLIN;
        int ready = poll(pfd, 2, wait_ms);
        if (ready > 0 && pfd[1].revents != 0) {
            *error = kErrorOperationAborted;
            return false;
        }
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR) {
            *error = FromErrno(errno);
            return false;
        }
    }
}

}  // namespace

PipeConnection::PipeConnection(int fd, PeerCredentials peer, Limits limits,
                               std::shared_ptr<ConnectionSlots> slot)
    : fd_(fd), peer_(peer), limits_(limits), slot_(std::move(slot)) {}

PipeConnection::~PipeConnection() {
    close(fd_);
    if (slot_)
        slot_->GiveCharged(peer_.uid);
}

void PipeConnection::GiveBackSlot() {
    if (slot_)
        slot_->GiveCharged(peer_.uid);
    slot_.reset();
}

PipeConnection::Deadline PipeConnection::StartDeadline() const {
    if (!limits_.io_timeout)
        return std::nullopt;
    return std::chrono::steady_clock::now() + *limits_.io_timeout;
}

bool PipeConnection::ReadExact(std::span<uint8_t> out, const Deadline& deadline, ErrorCode* error) {
    size_t done = 0;
    while (done < out.size()) {
        const size_t wanted = out.size() - done;
        // A short read takes what has arrived beyond it too (a frame's header and body come in
        // one call); a long one goes straight into the caller's buffer.
        ssize_t n = 0;
        if (read_ahead_at_ < read_ahead_.size()) {
            n = static_cast<ssize_t>(read_ahead_.size() - read_ahead_at_);
        } else if (wanted < kReadAheadSize) {
            n = TakeIntoReadAhead();
        } else {
            n = recv(fd_, out.data() + done, wanted, MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
        }
        if (n > 0) {
            const size_t used = std::min(wanted, static_cast<size_t>(n));
            std::memcpy(out.data() + done, read_ahead_.data() + read_ahead_at_, used);
            read_ahead_at_ += used;
            done += used;
        } else if (n == 0) {
            *error = kErrorBrokenPipe;
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!AwaitReady(fd_, POLLIN, deadline, stop_, error))
                return false;
        } else if (errno != EINTR) {
            *error = FromErrno(errno);
            return false;
        }
    }
    return true;
}

ssize_t PipeConnection::TakeIntoReadAhead() {
    read_ahead_.resize(kReadAheadSize);
    const ssize_t n = recv(fd_, read_ahead_.data(), read_ahead_.size(), MSG_DONTWAIT);
    read_ahead_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    read_ahead_at_ = 0;
    return n;
}

bool PipeConnection::WriteAll(std::span<const uint8_t> bytes, const Deadline& deadline,
                              ErrorCode* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!AwaitReady(fd_, POLLOUT, deadline, stop_, error))
                return false;
        } else if (errno != EINTR) {
            *error = FromErrno(errno);
            return false;
        }
    }
    return true;
}

bool PipeConnection::ReadExact(std::span<uint8_t> out, ErrorCode* error) {
    return ReadExact(out, StartDeadline(), error);
}

bool PipeConnection::WriteAll(std::span<const uint8_t> bytes, ErrorCode* error) {
    return WriteAll(bytes, StartDeadline(), error);
}

bool PipeConnection::BytesArriveWithin(std::chrono::milliseconds within) {
    if (read_ahead_at_ < read_ahead_.size())
        return true;
    // A request has mostly arrived whole by the time it is accepted: taking it now spares a
    // poll here and a wait in the read that follows. A closed or failed socket answers at
    // once; the read that follows tells which.
    const ssize_t n = TakeIntoReadAhead();
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return true;
    pollfd peer{fd_, POLLIN, 0};
    return poll(&peer, 1, static_cast<int>(within.count())) != 0;
}

bool PipeConnection::HoldsWaiting(size_t count) const {
    // What an earlier read took in beyond its own bytes counts too: a frame's body usually
    // arrives with its header and lies in the read-ahead, not in the socket.
    const size_t ahead = read_ahead_.size() - read_ahead_at_;
    if (ahead >= count)
        return true;
    int waiting = 0;
    return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0 &&
           ahead + static_cast<size_t>(waiting) >= count;
}

}  // namespace platform
