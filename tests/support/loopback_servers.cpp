#include "tests/support/loopback_servers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stwtest {

SilentServer::SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
    close(fd_);
}

bool SilentServer::WaitForClient(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

FixedReplyServer::FixedReplyServer(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] {
        for (;;) {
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

}  // namespace stwtest
