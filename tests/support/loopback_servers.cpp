/*
 * Loopback TCP peers for network tests. SilentServer binds a free port and never accepts.
 * FixedReplyServer and ScriptedHttpPeer serve that listener from a worker thread. The first
 * answers each connection once and closes it. The second polls all connections and replays or
 * trickles a reply while updating atomic counters. BasicAuthProxy writes a tinyproxy
 * configuration, starts it and waits for its port.
 */
#include "tests/support/loopback_servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/support/temp_root.h"

namespace stwtest {

namespace {

// A listener on a free port of 127.0.0.1; *port stays 0 when it cannot listen.
int ListenOnLoopback(int backlog, int* port) {
    // Port 0 in the zeroed address lets the kernel pick one, which getsockname reads back; on
    // failure the socket is still returned and *port is left untouched.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd, backlog) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

SilentServer::SilentServer() {
    fd_ = ListenOnLoopback(8, &port_);
}

SilentServer::~SilentServer() {
    close(fd_);
}

bool SilentServer::WaitForClient(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    // True only when the listener is readable, that is a connection waits; time-out (0) and error
    // (-1) both give false.
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

FullQueueServer::FullQueueServer() {
    // A backlog of 0 holds one connection; the filler takes it.
    int port = 0;
    listener_ = ListenOnLoopback(0, &port);
    if (port == 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // port_ is set only when the filler got in, so port() stays 0 when the queue could not be
    // filled.
    if (connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        port_ = port;
}

FullQueueServer::~FullQueueServer() {
    CloseListener();
    if (filler_ >= 0)
        close(filler_);
}

void FullQueueServer::CloseListener() {
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

FixedReplyServer::FixedReplyServer(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] {
        for (;;) {
            // Blocks on the listener from SilentServer; any failure, including the one caused by
            // shutdown, ends the thread.
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            char request[4096];
            (void)!recv(client, request, sizeof request, 0);
            (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(client);
        }
    });
}

FixedReplyServer::~FixedReplyServer() {
    // Wakes the accept, which then fails, and the thread ends.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollStepMs = 20;

struct Connection {
    int fd;
    std::string received;
    bool answering = false;  // the request is in
    bool replied = false;
    size_t sent = 0;
    Clock::time_point next_byte;
};

// The request is complete once the head and Content-Length bytes of body are in.
bool RequestComplete(const std::string& data) {
    const auto head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return false;
    const auto at = data.find("Content-Length: ");
    if (at == std::string::npos || at > head_end)
        return true;
    // The body starts after the blank line: with "\r\n\r\n" at 100 and Content-Length: 10, 114
    // bytes complete the request; 16 skips "Content-Length: ".
    return data.size() >= head_end + 4 + std::stoul(data.substr(at + 16));
}

}  // namespace

ScriptedHttpPeer::ScriptedHttpPeer(Mode mode, std::string reply, std::chrono::milliseconds interval)
    : mode_(mode), reply_(std::move(reply)), interval_(interval) {
    // Raised backlog and non-blocking accepts: many clients arrive at once.
    listen(fd_, SOMAXCONN);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
    stop_ = true;
    thread_.join();
}

void ScriptedHttpPeer::Serve() {
    std::vector<Connection> connections;
    while (!stop_) {
        std::vector<pollfd> watched{{fd_, POLLIN, 0}};
        for (const Connection& c : connections)
            watched.push_back({c.fd, POLLIN, 0});
        // The 20 ms time-out lets the loop see stop_ and send trickled bytes when nothing arrives.
        poll(watched.data(), watched.size(), kPollStepMs);
        // The listener is non-blocking, so this takes every waiting connection until accept4
        // fails.
        for (int fd; (fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            connections.push_back({fd, {}, false, false, 0, Clock::now()});
            ++accepted_;
            most_open_ = std::max(most_open_.load(), ++open_);
        }
        const auto now = Clock::now();
        for (Connection& c : connections) {
            char chunk[4096];
            ssize_t n;
            // Reads until the socket would block; a final 0 means the client closed.
            while ((n = recv(c.fd, chunk, sizeof chunk, 0)) > 0)
                c.received.append(chunk, static_cast<size_t>(n));
            const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            // replied stops a kReplay connection from being answered again when more data comes.
            if (!gone && !c.answering && !c.replied && RequestComplete(c.received)) {
                c.answering = true;
                c.next_byte = now;
            }
            if (!gone && c.answering && mode_ == Mode::kReplay) {
                send(c.fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                shutdown(c.fd, SHUT_WR);
                c.answering = false;
                c.replied = true;
            } else if (!gone && c.answering && now >= c.next_byte && !reply_.empty()) {
                // Bytes go out in a cycle: with a 5-byte reply, the sixth send is byte 0 again.
                send(c.fd, reply_.data() + c.sent % reply_.size(), 1, MSG_NOSIGNAL);
                ++c.sent;
                c.next_byte = now + interval_;
            }
            if (gone) {
                close(c.fd);
                c.fd = -1;
                --open_;
            }
        }
        // Connections closed above carry fd -1 and are removed here.
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (const Connection& c : connections)
        close(c.fd);
}

namespace {

constexpr auto kPeerStartLimit = std::chrono::seconds(20);
constexpr auto kPortPollInterval = std::chrono::milliseconds(50);

}  // namespace

bool WaitForPort(int port) {
    const auto deadline = std::chrono::steady_clock::now() + kPeerStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Each try uses a new socket and closes it at once; a successful connect means something
        // is listening.
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(kPortPollInterval);
    }
    return false;
}

bool BasicAuthProxy::Start(const std::filesystem::path& folder, const std::string& user,
                           const std::string& password) {
    port_ = FreeTcpPort();
    const std::filesystem::path conf = folder / "tinyproxy.conf";
    WriteFileBytes(conf, "Port " + std::to_string(port_) +
                             "\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth " + user + " " +
                             password + "\nTimeout 30\nLogLevel Info\nMaxClients 20\n");
    // -d keeps tinyproxy in the foreground as the child; the port is polled because the process
    // starts before it listens.
    return process_.Start({"tinyproxy", "-d", "-c", conf.string()}) && WaitForPort(port_);
}

}  // namespace stwtest
