#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/objects/named_objects.h"

// A thread that runs a callback each time a shared named event is set (settings refresh, pickup
// of notifications). The event is reset before the callback runs, so a set that arrives while
// the callback works wakes the worker once more instead of being lost.
namespace common {

class EventWorker {
  public:
    // The event is made in `scope` (a User event belongs to the thread that starts the worker).
    EventWorker(std::u16string event_name, platform::ObjectScope scope,
                std::function<void()> callback);
    ~EventWorker();  // stops the worker
    EventWorker(const EventWorker&) = delete;
    EventWorker& operator=(const EventWorker&) = delete;

    // True when the thread runs, also when it already ran.
    bool Start();
    // Returns once the thread has ended, after a callback in progress has returned. Never call
    // it from the callback.
    void Stop();
    bool running() const { return running_; }

  private:
    void Run();

    const std::u16string event_name_;
    const platform::ObjectScope scope_;
    uid_t owner_ = 0;
    const std::function<void()> callback_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace common
