#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ipc/pipe_errors.h"
#include "platform/pipes/pipe_server.h"

// The threads of a channel's server. They take turns at listening: the thread that accepts a
// client first hands listening to a waiting thread (or a new one when none waits) and then
// serves the client itself. The client's request so goes straight to the thread that accepted
// it, with no second thread to wake, and any number of clients are served at once. The turn goes
// to the thread that waited least (its stack and caches are still warm); threads left waiting end
// after a while, the rest end at Stop once their client is done.
namespace common {

// Runs on a listening thread; it owns the connection (and ends it by letting it go).
using PipeHandler = std::function<void(std::unique_ptr<platform::PipeConnection>)>;

class ListeningThreads : public std::enable_shared_from_this<ListeningThreads> {
  public:
    // A thread waits this long for its turn to listen before it ends.
    static constexpr std::chrono::seconds kIdleLinger{10};
    // Pause after an accept failure the server could not wait out, so listening goes on without
    // spinning.
    static constexpr std::chrono::milliseconds kAcceptRetryPause{50};

    // `server` must outlive the listening: Stop returns only once no thread accepts any more.
    ListeningThreads(platform::PipeServer* server, std::shared_ptr<const PipeHandler> handler)
        : server_(server), handler_(std::move(handler)) {}
    ListeningThreads(const ListeningThreads&) = delete;
    ListeningThreads& operator=(const ListeningThreads&) = delete;

    // Starts a thread, which listens once the turn is free; false when it could not start.
    bool Start();
    // Ends listening and returns once no thread accepts or will accept again. Waiting threads
    // end now, serving ones after their client.
    void Stop();
    // kMsgConnectionThreadFailed once listening could not be handed on (it went on after the
    // client was served), else 0.
    MessageId last_error() const { return last_error_; }

  private:
    enum class Turn { kFree, kPromised, kTaken };
    struct Waiter {
        std::condition_variable wake;
        bool promised = false;
    };

    void Run();
    // Under the mutex, with the turn free: promises it to the last thread that began to wait, or
    // starts a thread; false when neither could be.
    bool PassListening();

    platform::PipeServer* const server_;
    const std::shared_ptr<const PipeHandler> handler_;
    std::mutex mutex_;
    std::vector<Waiter*> waiters_;  // in the order they began to wait
    std::condition_variable listening_ended_;
    Turn turn_ = Turn::kFree;
    bool stopping_ = false;
    std::atomic<MessageId> last_error_{0};
};

}  // namespace common
