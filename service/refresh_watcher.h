#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/objects/change_watch.h"
#include "platform/objects/named_objects.h"

// One thread that watches the refresh events of every user context: each set event is reset and
// its callback run, as a context's own watcher thread would, without a thread per context.
namespace service {

class RefreshWatcher : public std::enable_shared_from_this<RefreshWatcher> {
  public:
    // The watcher looks at the events at least this often, and sooner after a write to any of
    // them; a stop waits at most this long.
    static constexpr std::chrono::milliseconds kWaitSlice{100};
    // All events are read again at least this often even without a change notice (a full
    // notice queue drops notices).
    static constexpr std::chrono::milliseconds kFullRecheck{1000};
    // Users may write their own events as fast as they like; the watcher reads them no more
    // often than this.
    static constexpr std::chrono::milliseconds kMinScanSpacing{50};

    // Keeps a callback registered; unregisters it on destruction, after a call in progress has
    // returned. Never destroy it from its own callback.
    class Registration {
      public:
        Registration() = default;
        Registration(std::shared_ptr<RefreshWatcher> watcher, uint64_t id)
            : watcher_(std::move(watcher)), id_(id) {}
        ~Registration() { Reset(); }
        Registration(Registration&& other) noexcept = default;
        Registration& operator=(Registration&& other) noexcept;
        // Unregisters now.
        void Reset();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        std::shared_ptr<RefreshWatcher> watcher_;
        uint64_t id_ = 0;
    };

    // What the full rechecks are timed by.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Registrations keep the watcher: it ends with the last of them and its maker's reference.
    static std::shared_ptr<RefreshWatcher> Start(Clock clock = std::chrono::steady_clock::now);
    ~RefreshWatcher();
    RefreshWatcher(const RefreshWatcher&) = delete;
    RefreshWatcher& operator=(const RefreshWatcher&) = delete;

    // Runs `callback` on the watcher's thread each time the event `event_name` of `owner`'s
    // namespace (kSystemUid: the service's) is set; the event is reset first, so a set during
    // the callback is seen again. Only the owner and root can set it. The event is made (or
    // opened) at once, and again by the watcher after a failure. Callbacks should be quick: one
    // thread serves every user.
    Registration Watch(std::u16string event_name, uid_t owner, std::function<void()> callback);

    // The passes over every event finished so far.
    uint64_t Scans();

  private:
    explicit RefreshWatcher(Clock clock) : clock_(std::move(clock)) {}

    struct Entry {
        std::u16string name;
        uid_t owner = 0;
        std::function<void()> callback;
        std::unique_ptr<platform::NamedEvent> event;
        std::unique_ptr<platform::ChangeWatch> watch;
    };

    void Unregister(uint64_t id);
    void Run();
    // Under the lock: runs the callbacks of the events found set (unlocking around each).
    void ServeSetEvents(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable callback_done_;
    std::map<uint64_t, Entry> entries_;
    uint64_t next_id_ = 1;
    uint64_t running_id_ = 0;  // the entry whose callback runs; 0 none
    bool stopping_ = false;
    uint64_t scans_ = 0;
    const Clock clock_;
    std::thread thread_;
};

}  // namespace service
