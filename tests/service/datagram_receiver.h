/*
 * Binds a Unix datagram socket at a path and appends each datagram it reads, followed by a
 * newline, to one string that tests search. WaitFor is the only reader and polls until the needle
 * shows up or the limit passes. Drain calls it with a needle not expected to arrive, so it
 * collects for the full 200 ms.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

// A bound datagram socket that collects what is sent to it: the test's stand-in for syslog and
// for the service manager's notification socket.
namespace stwtest {

class DatagramReceiver {
  public:
    explicit DatagramReceiver(const std::filesystem::path& path) : path_(path) {
        std::filesystem::create_directories(path.parent_path());
        // Removes a socket file left by an earlier run, which would make bind fail.
        std::filesystem::remove(path);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps the final terminator, and a longer path is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // On failure fd_ is -1, so ok() reports false and WaitFor's poll finds nothing to read.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd_);
            fd_ = -1;
        }
        // Lets processes running as other users send to the socket.
        chmod(path.c_str(), 0666);
    }
    ~DatagramReceiver() {
        if (fd_ >= 0)
            close(fd_);
    }
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Drops what was collected, so later waits cannot match datagrams that arrived earlier.
    void Clear() { received_.clear(); }

    // Collects datagrams until one holds `needle` (true) or the time is up.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Checked before any read, so a needle that is already collected returns true even
            // with a zero limit.
            if (received_.find(needle) != std::string::npos)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or error just loops again, and the time check above ends the wait.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[8192];
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            // Datagrams longer than the buffer are truncated by recv, and the newline keeps
            // consecutive messages apart.
            if (n > 0)
                received_.append(buffer, static_cast<size_t>(n)).append("\n");
        }
    }
    // Reads whatever is waiting.
    const std::string& Drain() {
        WaitFor("\x01never\x01", std::chrono::milliseconds(200));
        return received_;
    }
    const std::string& received() const { return received_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string received_;
};

}  // namespace stwtest
