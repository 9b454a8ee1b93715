#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/pipes/pipe_connection.h"

// The threads that run a channel's handler, one connection each at a time. A connection goes to
// a worker that waits for work, or to a new one when none waits, so any number of connections
// are served at once, as with a thread per connection, without starting a thread for each.
// Workers left without work end after a while; the rest end at Stop once their work is done.
namespace common {

// Runs on a worker; it owns the connection (and ends it by letting it go).
using PipeHandler = std::function<void(std::unique_ptr<platform::PipeConnection>)>;

class ConnectionWorkers : public std::enable_shared_from_this<ConnectionWorkers> {
  public:
    // An idle worker waits this long for another connection before it ends.
    static constexpr std::chrono::seconds kIdleLinger{10};

    explicit ConnectionWorkers(std::shared_ptr<const PipeHandler> handler)
        : handler_(std::move(handler)) {}
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

    // False when no worker could be had: the connection is then dropped unanswered.
    bool Dispatch(std::unique_ptr<platform::PipeConnection> connection);
    // Idle workers end now, busy ones once their connection is done; later Dispatch calls
    // still run (the listener has stopped by then).
    void Stop();

  private:
    void Work(std::unique_ptr<platform::PipeConnection> first);

    const std::shared_ptr<const PipeHandler> handler_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::unique_ptr<platform::PipeConnection>> pending_;
    // Waiting workers not yet promised one of the pending connections.
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace common
