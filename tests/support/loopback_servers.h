#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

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

// A TCP listener on 127.0.0.1 whose accept queue is full: the kernel drops a new client's SYN,
// so its connect stays in progress. Once the listener closes, the next SYN the client sends
// (about a second later) is refused.
class FullQueueServer {
  public:
    FullQueueServer();
    ~FullQueueServer();
    FullQueueServer(const FullQueueServer&) = delete;
    FullQueueServer& operator=(const FullQueueServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void CloseListener();

  private:
    int listener_ = -1;
    int filler_ = -1;  // the one connection the queue holds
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

// A peer that takes any number of connections at once and treats each alike, standing in for
// peers that misbehave on purpose: a proxy replaying a captured answer, or a responder that
// keeps a connection alive by sending a byte now and then. It counts the connections.
class ScriptedHttpPeer : public SilentServer {
  public:
    enum class Mode {
        kReplay,   // read the request, send the whole reply, end the sending side
        kTrickle,  // read the request, then send the reply's bytes one per interval, over and
                   // over, until the other end closes (an empty reply: never a byte)
    };

    ScriptedHttpPeer(Mode mode, std::string reply,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(0));
    ~ScriptedHttpPeer();

    int accepted() const { return accepted_; }
    int open() const { return open_; }  // connections the other end has not closed
    int most_open() const { return most_open_; }

  private:
    void Serve();

    const Mode mode_;
    const std::string reply_;
    const std::chrono::milliseconds interval_;
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<int> most_open_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// tinyproxy on loopback, asking for Basic credentials; its configuration goes into `folder`.
class BasicAuthProxy {
  public:
    bool Start(const std::filesystem::path& folder, const std::string& user,
               const std::string& password);
    int port() const { return port_; }
    ChildProcess& process() { return process_; }

  private:
    ChildProcess process_;
    int port_ = 0;
};

// Polls until something accepts connections on the loopback port.
bool WaitForPort(int port);

}  // namespace stwtest
