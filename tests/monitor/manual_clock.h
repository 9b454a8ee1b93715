#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "monitor/ping_thread.h"

// A clock for the ping thread that moves only when the test moves it: each wait of the thread
// lasts until the test has advanced the clock past its end, so a test steps the thread through
// its loop one wait at a time, without sleeping.
namespace stwtest {

class ManualClock : public monitor::PingClock {
  public:
    using Duration = std::chrono::milliseconds;

    std::chrono::steady_clock::time_point Now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool Sleep(Duration duration, const platform::StopSignal& stop) override {
        std::unique_lock lock(mutex_);
        const auto end = now_ + duration;
        sleeps_.push_back(duration);
        ends_.push_back(end);
        changed_.notify_all();
        // The stop signal has no hook here: it is looked at every few milliseconds.
        while (now_ < end && !stop.raised())
            changed_.wait_for(lock, kStopLook);
        ++woken_;
        changed_.notify_all();
        return stop.raised();
    }

    // Moves the clock on at once, whoever waits (a ping that takes time, say).
    void Advance(Duration duration) {
        std::lock_guard lock(mutex_);
        now_ += duration;
        changed_.notify_all();
    }

    // Waits until the thread has begun its `count`th wait on this clock; false past the limit.
    [[nodiscard]] bool WaitForSleeps(size_t count, Duration limit = kLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sleeps_.size() >= count; });
    }

    // The thread's next wait ends: the clock moves to its end, and this returns once the thread
    // has run on into the wait after it (or past the limit: false).
    [[nodiscard]] bool Step(Duration limit = kLimit) {
        std::unique_lock lock(mutex_);
        const size_t next = woken_ + 1;
        if (!changed_.wait_for(lock, limit, [&] { return sleeps_.size() >= next; }))
            return false;
        now_ = std::max(now_, ends_[next - 1]);
        changed_.notify_all();
        return changed_.wait_for(lock, limit, [&] { return sleeps_.size() > next; });
    }

    // Every wait the thread began, as long as it asked for.
    std::vector<Duration> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

  private:
    static constexpr Duration kStopLook{5};
    static constexpr Duration kLimit{15000};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<Duration> sleeps_;
    std::vector<std::chrono::steady_clock::time_point> ends_;
    size_t woken_ = 0;
};

}  // namespace stwtest
