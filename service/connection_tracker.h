#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Counts the connection threads that run, so that the service can refuse new ones at stop and
// wait for those still working before it frees what they use.
namespace service {

class ConnectionTracker {
  public:
    // False once closed: the connection is to be ended unanswered.
    bool Enter() {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        ++running_;
        return true;
    }
    void Leave() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0)
            idle_.notify_all();
    }
    // Refuses new connections and waits for the running ones; true when none is left.
    bool CloseAndWait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        closed_ = true;
        return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t running_ = 0;
    bool closed_ = false;
};

// Holds a place in the tracker for one connection thread.
class TrackedConnection {
  public:
    explicit TrackedConnection(ConnectionTracker& tracker)
        : tracker_(tracker), entered_(tracker.Enter()) {}
    ~TrackedConnection() {
        if (entered_)
            tracker_.Leave();
    }
    TrackedConnection(const TrackedConnection&) = delete;
    TrackedConnection& operator=(const TrackedConnection&) = delete;
    bool entered() const { return entered_; }

  private:
    ConnectionTracker& tracker_;
    bool entered_;
};

}  // namespace service
