#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform {

// Counts a server's open connections; Accept waits here for a free slot.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(size_t limit) : limit_(limit) {}

    // Takes a slot; false once stopped.
    bool Take() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return stopped_ || used_ < limit_; });
        if (stopped_)
            return false;
        ++used_;
        return true;
    }
    void Give() {
        {
            std::lock_guard lock(mutex_);
            --used_;
        }
        freed_.notify_one();
    }
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    size_t limit_;
    size_t used_ = 0;
    bool stopped_ = false;
};

}  // namespace platform
