/*
 * Runs a bare Unix-socket request/reply server and a matching client, so that a local service can
 * be timed against plain blocking socket calls. ServeFloor binds the path, calls `on_listening`,
 * then runs `threads` loops that share one listener. Each loop accepts a connection, reads exactly
 * `request_bytes`, writes `reply_bytes` of 'r' and closes. FloorRoundTrip opens a new connection
 * for each call, writes `request_bytes` of 'q' and reads the full reply, so both sides must be
 * given the same FloorSizes.
 */
#include "bench/socket_floor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace bench {
namespace {

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zero-filled and at most size-1 bytes are copied, so the path always ends in a
    // terminator; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

bool ReadAll(int fd, char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = read(fd, data + done, size - done);
        // Zero means the peer closed before all bytes came; any error, EINTR included, also ends
        // the exchange.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        // MSG_NOSIGNAL makes a peer that already closed give an error here instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ServeFloor(const std::string& path, FloorSizes sizes, int threads, void (*on_listening)()) {
    // Removes a socket file left by an earlier run, which would make bind fail; a missing file is
    // not an error here.
    unlink(path.c_str());
    const sockaddr_un address = Address(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0)
        return false;
    on_listening();
    std::vector<std::thread> serving;
    for (int i = 0; i < threads; ++i) {
        serving.emplace_back([listener, sizes] {
            // Buffers are made once per thread and reused for every connection.
            std::vector<char> request(sizes.request_bytes);
            const std::vector<char> reply(sizes.reply_bytes, 'r');
            for (;;) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                // A request that ends short is closed without a reply.
                if (ReadAll(client, request.data(), request.size()))
                    WriteAll(client, reply.data(), reply.size());
                close(client);
            }
        });
    }
    // The serving loops never exit, so these joins block for the life of the process.
    for (auto& thread : serving)
        thread.join();
    return true;
}

bool FloorRoundTrip(const std::string& path, FloorSizes sizes) {
    // The buffers are per thread and kept between calls, so repeated round trips do not allocate
    // again.
    static thread_local std::vector<char> request;
    static thread_local std::vector<char> reply;
    request.resize(sizes.request_bytes, 'q');
    reply.resize(sizes.reply_bytes);
    const sockaddr_un address = Address(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        WriteAll(fd, request.data(), request.size()) && ReadAll(fd, reply.data(), reply.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

}  // namespace bench
