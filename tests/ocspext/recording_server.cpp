/*
 * Runs a one-connection TCP server on a background thread that records the client's bytes into
 * received_ and answers according to the ReplyMode. Start binds, reads the real port back through
 * getsockname and starts Serve unless the mode is kSilent. Received joins that thread before
 * returning received_, so the two threads never use the string at the same time. The destructor
 * sets stop_, which every wait loop checks between short polls, so a test can end without a client
 * ever connecting.
 */
#include "tests/ocspext/recording_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ocspext_test {
namespace {

// Length of one poll, so a raised stop_ is noticed within about this long.
constexpr int kPollStepMs = 50;
// Upper bound for one wait for readable data; after it WaitReadable reports false, as if the peer
// had gone quiet.
constexpr auto kServeLimit = std::chrono::seconds(20);

// True once fd has data, or a pending connection for a listening socket; false when stop_ is set
// or the limit passes. Poll errors and timeouts just loop again.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    auto end = std::chrono::steady_clock::now() + kServeLimit;
    while (!stop && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollStepMs) > 0)
            return true;
    }
    return false;
}

// The request is complete once the head and Content-Length bytes of body are in.
bool RequestComplete(const std::string& data) {
    // Example: a head ending at index 40 with "Content-Length: 5" is complete once data holds 40 +
    // 4 + 5 = 49 bytes.
    auto head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return false;
    auto at = data.find("Content-Length: ");
    // A "Content-Length: " found only after the blank line belongs to the body, so the head alone
    // is the request; the match is case-sensitive with exactly one space.
    if (at == std::string::npos || at > head_end)
        return true;
    // 16 is the length of "Content-Length: "; stoul reads the digits and stops at the "\r" after
    // them.
    size_t length = std::stoul(data.substr(at + 16));
    return data.size() >= head_end + 4 + length;
}

void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; any
        // error leaves the rest of the bytes unsent.
        ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        done += static_cast<size_t>(sent);
    }
}

}  // namespace

bool RecordingServer::Start(const std::string& reply, ReplyMode mode, const std::string& address,
                            int port) {
    // reply_ and mode_ are set before the thread starts, so Serve reads them without locking.
    reply_ = reply;
    mode_ = mode;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while an earlier socket on it is still in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return false;
    }
    // With port 0 the kernel picks the port; this is the one clients must use.
    port_ = ntohs(addr.sin_port);
    // In kSilent no thread accepts: the kernel still completes the handshake and queues the
    // connection, but nothing reads or answers it.
    if (mode_ != ReplyMode::kSilent)
        thread_ = std::thread([this] { Serve(); });
    return true;
}

RecordingServer::~RecordingServer() {
    // stop_ goes first so Serve's waits end, and the join comes before closing listen_fd_ so the
    // thread never polls a closed descriptor.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

std::string RecordingServer::Received() {
    // Blocks until Serve returns; with no thread (kSilent) it returns at once.
    if (thread_.joinable())
        thread_.join();
    return received_;
}

void RecordingServer::Serve() {
    if (!WaitReadable(listen_fd_, stop_))
        return;
    // Only this one connection is taken; any later one stays in the backlog.
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (mode_ == ReplyMode::kResetAfterReply) {
        // As a refusing proxy does: read the head, answer, and reset with the body unread.
        char head[4096];
        // Stops at the blank line; body bytes that arrive in the same recv stay in received_.
        while (received_.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, stop_)) {
            ssize_t count = recv(fd, head, sizeof head, 0);
            if (count <= 0)
                break;
            received_.append(head, static_cast<size_t>(count));
        }
        SendAll(fd, reply_);
        // A hard close drops whatever the kernel has not sent yet; the reply must be on the
        // wire before the reset, as it is from a real proxy.
        for (int waited = 0, pending = 1; waited < 2000; ++waited) {
            // SIOCOUTQ gives the bytes still queued for sending; the wait ends when it is 0, on an
            // ioctl error, or after 2000 steps of about 1 ms.
            if (ioctl(fd, SIOCOUTQ, &pending) != 0 || pending == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Linger on with a zero timeout makes close send RST instead of FIN.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
        return;
    }
    char buffer[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!RequestComplete(received_) && WaitReadable(fd, stop_)) {
        ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        received_.append(buffer, static_cast<size_t>(count));
        // kRecordOnly stops after 2 s or once more than 64 bytes are in, since a non-HTTP opening
        // never satisfies RequestComplete.
        if (mode_ == ReplyMode::kRecordOnly && std::chrono::steady_clock::now() > end)
            break;
        if (mode_ == ReplyMode::kRecordOnly && received_.size() > 64)
            break;
    }
    if (mode_ == ReplyMode::kDrip) {
        // One byte per 100 ms, so a 20-byte reply takes about 2 s; stop_ is checked before each
        // byte.
        for (char c : reply_) {
            if (stop_ || send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } else if (mode_ == ReplyMode::kAnswer) {
        SendAll(fd, reply_);
    }
    close(fd);
}

}  // namespace ocspext_test
