#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// A one-connection TCP peer that records what the client sends and answers with canned bytes,
// so the exact request and the reader's handling of odd replies can be checked.
namespace ocspext_test {

enum class ReplyMode {
    kAnswer,           // read the request, send the reply, close
    kResetAfterReply,  // read the head, send the reply, reset (body unread)
    kSilent,           // accept and never answer
    kDrip,             // send the reply one byte every 100 ms
    kRecordOnly,       // record for a moment and close (e.g. a TLS ClientHello)
};

class RecordingServer {
  public:
    // Listens on address:port (port 0: any free port). False when the address cannot be bound.
    bool Start(const std::string& reply, ReplyMode mode = ReplyMode::kAnswer,
               const std::string& address = "127.0.0.1", int port = 0);
    ~RecordingServer();
    int port() const { return port_; }
    // Waits for the connection to be over and returns what the client sent.
    std::string Received();

  private:
    void Serve();
    int listen_fd_ = -1;
    int port_ = 0;
    std::string reply_;
    ReplyMode mode_ = ReplyMode::kAnswer;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ocspext_test
