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
    // `scope` is who may use the event when the worker is the first to make it: a user's own
    // events (the pickup event) are made for that user alone.
    EventWorker(std::u16string event_name, std::function<void()> callback,
                platform::ObjectScope scope = platform::ObjectScope::Everyone);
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
    const std::function<void()> callback_;
    const platform::ObjectScope scope_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace common
