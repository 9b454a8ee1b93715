#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace stwtest {

// A loopback HTTP peer that takes any number of connections at once and treats each alike,
// standing in for peers that misbehave on purpose: a proxy replaying a captured answer, or a
// responder that keeps a connection alive by sending a byte now and then.
class StubHttpPeer {
  public:
    enum class Mode {
        kReplay,   // read the request, send the whole reply, close
        kTrickle,  // read the request, then send the reply's bytes one per interval, over and
                   // over, until the other end closes
    };

    bool Start(Mode mode, const std::string& reply,
               std::chrono::milliseconds interval = std::chrono::milliseconds(0));
    ~StubHttpPeer();

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int accepted() const { return accepted_; }
    int open() const { return open_; }            // connections the other end has not closed
    int most_open() const { return most_open_; }  // the most open at once

  private:
    void Serve();

    Mode mode_ = Mode::kReplay;
    std::string reply_;
    std::chrono::milliseconds interval_{0};
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<int> most_open_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace stwtest
