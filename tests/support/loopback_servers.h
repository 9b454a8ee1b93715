#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace stwtest {

// A TCP listener on 127.0.0.1 that never accepts: a client connects (the kernel completes the
// handshake) and then waits for an answer that never comes.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // True once a client waits in the queue.
    bool WaitForClient(std::chrono::milliseconds limit) const;

  protected:
    int fd_ = -1;
    int port_ = 0;
};

// Answers every connection with the same bytes, whatever was asked, and closes it.
class FixedReplyServer : public SilentServer {
  public:
    explicit FixedReplyServer(std::string reply);
    ~FixedReplyServer();

  private:
    std::string reply_;
    std::thread thread_;
};

}  // namespace stwtest
