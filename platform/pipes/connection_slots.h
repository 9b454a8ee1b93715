#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace platform {

// Counts a server's open connections, in all and per user; Accept waits here for a free slot.
class ConnectionSlots {
  public:
    ConnectionSlots(size_t limit, size_t per_user_limit)
        : limit_(limit), per_user_limit_(per_user_limit) {}

    // Takes a slot; false once stopped.
    bool Take() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return stopped_ || used_ < limit_; });
        if (stopped_)
            return false;
        ++used_;
        return true;
    }
    // Charges a taken slot to its client's user; false, with nothing charged, when that user
    // already holds their share.
    bool ChargeTo(uid_t user) {
        std::lock_guard lock(mutex_);
        auto [held, added] = per_user_.try_emplace(user, 0);
        if (held->second >= per_user_limit_) {
            if (added)
                per_user_.erase(held);
            return false;
        }
        ++held->second;
        return true;
    }
    // Gives back a slot that was charged to `user`.
    void GiveCharged(uid_t user) {
        {
            std::lock_guard lock(mutex_);
            auto held = per_user_.find(user);
            if (held != per_user_.end() && --held->second == 0)
                per_user_.erase(held);
            --used_;
        }
        freed_.notify_one();
    }
    // Gives back a slot that was never charged.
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
    const size_t limit_;
    const size_t per_user_limit_;
    size_t used_ = 0;
    std::unordered_map<uid_t, size_t> per_user_;
    bool stopped_ = false;
};

}  // namespace platform
