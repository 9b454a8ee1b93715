#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/ipc/pipe_errors.h"
#include "platform/pipes/pipe_server.h"

// The threads of a channel's server. Each waits for clients on the listening socket itself, and
// a new client wakes only one idle thread, which accepts and serves it: the request goes straight
// to the thread that was woken, with no second thread to wake. The last idle thread starts
// another before it serves, so a client is always awaited and any number of clients are served
// at once. Threads left idle end after a while (one always stays), the rest end at Stop once
// their client is done.
namespace common {

// Runs on a listening thread; it owns the connection (and ends it by letting it go).
using PipeHandler = std::function<void(std::unique_ptr<platform::PipeConnection>)>;

class ListeningThreads : public std::enable_shared_from_this<ListeningThreads> {
  public:
    // A thread idle this long ends, unless it is the last idle one.
    static constexpr std::chrono::seconds kIdleLinger{10};
    // Pause after an accept failure the server could not wait out, so listening goes on without
    // spinning.
    static constexpr std::chrono::milliseconds kAcceptRetryPause{50};

    // `server` must outlive the listening: Stop returns only once no thread accepts any more.
    ListeningThreads(platform::PipeServer* server, std::shared_ptr<const PipeHandler> handler)
        : server_(server), handler_(std::move(handler)) {}
    ListeningThreads(const ListeningThreads&) = delete;
    ListeningThreads& operator=(const ListeningThreads&) = delete;

    // Starts the first thread; false when it could not start.
    bool Start() { return StartThread(); }
    // Ends listening and returns once no thread accepts or will accept again. Idle threads end
    // now, serving ones after their client.
    void Stop();
    // kMsgConnectionThreadFailed once a thread could not be started to await the next client
    // (the clients then waited until a thread was done serving), else 0.
    MessageId last_error() const { return last_error_; }

  private:
    bool StartThread();
    void Run();
    // Brackets each use of the server, so Stop knows when the last one is over; false (and no
    // use) once stopping.
    bool EnterServer();
    void LeaveServer();
    // An idle thread that waited in vain leaves, unless it is the last idle one.
    bool LeaveIdle();

    platform::PipeServer* const server_;
    const std::shared_ptr<const PipeHandler> handler_;
    std::atomic<int> idle_{0};       // threads waiting for a client or about to
    std::atomic<int> in_server_{0};  // threads inside the server's Accept
    std::atomic<bool> stopping_{false};
    std::atomic<MessageId> last_error_{0};
};

}  // namespace common
