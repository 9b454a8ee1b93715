#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/ipc/pipe_errors.h"
#include "platform/pipes/pipe_server.h"

// The threads of a channel's server: a fixed number, one per core, each blocking in the
// server's Accept and serving the client it accepts itself, so that a request goes straight to
// the thread the kernel woke. Serving is expected to be quick; a thread that is about to wait
// long (a client slow to send its request, the network) hands its place at the socket to a new
// thread first (HandOff) and ends once its client is served, so the listening threads are never
// all held by waiting work. The listening threads end at Stop, the others once their client is
// done.
namespace common {

// Runs on a listening thread; it owns the connection (and ends it by letting it go).
using PipeHandler = std::function<void(std::unique_ptr<platform::PipeConnection>)>;

class ListeningThreads : public std::enable_shared_from_this<ListeningThreads> {
  public:
    // Pause after an accept failure the server could not wait out, so listening goes on without
    // spinning.
    static constexpr std::chrono::milliseconds kAcceptRetryPause{50};
    // A client's request is waited for this long on the listening thread; a client slower than
    // that is served on a thread of its own.
    static constexpr std::chrono::milliseconds kRequestGrace{2};
    // Listening threads: as many as the machine has cores, within these bounds.
    static constexpr size_t kMinThreads = 2;
    static constexpr size_t kMaxThreads = 64;

    // `server` must outlive the listening: Stop returns only once no thread accepts any more.
    // `threads` 0: one per core.
    ListeningThreads(platform::PipeServer* server, std::shared_ptr<const PipeHandler> handler,
                     size_t threads = 0);
    ListeningThreads(const ListeningThreads&) = delete;
    ListeningThreads& operator=(const ListeningThreads&) = delete;

    // Starts the listening threads; false when none could start.
    bool Start();
    // Ends listening and returns once no thread accepts or will accept again. Idle threads end
    // now, serving ones after their client.
    void Stop();
    // Whether some thread still holds a place at the socket. False once all have ended: after
    // Stop, or when the socket no longer listens.
    bool Listening() const { return listening_ > 0; }
    // kMsgConnectionThreadFailed once a thread could not be started to take a place at the
    // socket (the clients then waited until a thread was done serving), else 0.
    MessageId last_error() const { return last_error_; }

    // The calling thread is about to wait long on behalf of its client: when it is a listening
    // thread, a new thread takes its place at the socket now, and this one ends once its client
    // is served. Does nothing on any other thread, or when called again.
    static void HandOff();
    // Whether the calling thread still holds a place at the socket (HandOff would do something).
    static bool HoldsListeningPlace();

  private:
    bool StartThread();
    void Run();
    // Brackets each use of the server, so Stop knows when the last one is over; false (and no
    // use) once stopping.
    bool EnterServer();
    void LeaveServer();

    platform::PipeServer* const server_;
    const std::shared_ptr<const PipeHandler> handler_;
    const size_t threads_;
    std::atomic<int> in_server_{0};     // threads inside the server's Accept
    std::atomic<size_t> listening_{0};  // threads holding a place at the socket
    std::atomic<bool> stopping_{false};
    std::atomic<MessageId> last_error_{0};
};

}  // namespace common
