/*
 * Serves every registered refresh event from one thread. Watch makes the event, stores an Entry
 * under a rising id and returns a Registration that holds the watcher and that id. Run repeats
 * ServeSetEvents, which resets each set event and runs its callback with the lock released, then
 * waits for a change notice, the full-recheck deadline or a stop. Unregister and ServeSetEvents
 * meet on running_id_ and callback_done_, so an entry is never erased while its callback runs.
 */
#include "service/refresh_watcher.h"

#include <system_error>
#include <vector>

#include "platform/impersonation.h"

namespace service {

RefreshWatcher::Registration& RefreshWatcher::Registration::operator=(
    Registration&& other) noexcept {
    // The current registration is dropped first. The moved-from one keeps its id but no watcher,
    // so its own Reset does nothing.
    if (this != &other) {
        Reset();
        watcher_ = std::move(other.watcher_);
        id_ = other.id_;
    }
    return *this;
}

void RefreshWatcher::Registration::Reset() {
    if (watcher_)
        watcher_->Unregister(id_);
    watcher_.reset();
}

std::shared_ptr<RefreshWatcher> RefreshWatcher::Start(Clock clock) {
    // Built with new because the constructor is private. It must live in a shared_ptr for
    // shared_from_this in Watch. The thread gets a raw pointer, and the destructor joins it before
    // any member is destroyed.
    std::shared_ptr<RefreshWatcher> watcher(new RefreshWatcher(std::move(clock)));
    try {
        watcher->thread_ = platform::StartThread(&RefreshWatcher::Run, watcher.get());
    } catch (const std::system_error&) {
        // Without the thread, stored changes still reach the contexts through their periodic
        // staleness checks.
    }
    return watcher;
}

RefreshWatcher::~RefreshWatcher() {
    {
        std::lock_guard lock(mutex_);
        // Run tests stopping_ after each wait slice and each spacing sleep, so the join waits
        // about kWaitSlice plus kMinScanSpacing, plus any callback in progress.
        stopping_ = true;
    }
    if (thread_.joinable())
        thread_.join();
}

namespace {

std::unique_ptr<platform::NamedEvent> MakeEvent(const std::u16string& name, uid_t owner) {
    platform::ErrorCode error = platform::kErrorSuccess;
    return platform::NamedEvent::Create(name, false, platform::ObjectScope::User, owner, &error);
}

}  // namespace

RefreshWatcher::Registration RefreshWatcher::Watch(std::u16string event_name, uid_t owner,
                                                   std::function<void()> callback) {
    // Made here so that a set from now on is seen; the watcher tries again after a failure.
    auto event = MakeEvent(event_name, owner);
    auto watch = event ? event->WatchChanges() : nullptr;
    std::lock_guard lock(mutex_);
    // Ids start at 1, so a running_id_ of 0 can mean that no callback runs.
    const uint64_t id = next_id_++;
    entries_.emplace(id, Entry{std::move(event_name), owner, std::move(callback), std::move(event),
                               std::move(watch)});
    return Registration(shared_from_this(), id);
}

void RefreshWatcher::Unregister(uint64_t id) {
    std::unique_lock lock(mutex_);
    // Waits out a callback of this entry on the watcher thread. Erasing the entry then destroys
    // its event and watch.
    callback_done_.wait(lock, [this, id] { return running_id_ != id; });
    entries_.erase(id);
}

void RefreshWatcher::ServeSetEvents(std::unique_lock<std::mutex>& lock) {
    // Events are made again outside the lock: a user's own folder is no place to hold up
    // registrations of everyone else.
    std::vector<std::pair<uint64_t, Entry>> missing;
    for (const auto& [id, entry] : entries_) {
        if (!entry.event)
            missing.emplace_back(id, Entry{entry.name, entry.owner, nullptr, nullptr, nullptr});
    }
    if (!missing.empty()) {
        lock.unlock();
        for (auto& [id, made] : missing) {
            made.event = MakeEvent(made.name, made.owner);
            if (made.event)
                made.watch = made.event->WatchChanges();
        }
        lock.lock();
        for (auto& [id, made] : missing) {
            auto found = entries_.find(id);
            // An entry unregistered meanwhile is gone, and its new event is dropped.
            if (found != entries_.end() && !found->second.event && made.event) {
                found->second.event = std::move(made.event);
                found->second.watch = std::move(made.watch);
            }
        }
    }
    std::vector<uint64_t> set;
    for (auto& [id, entry] : entries_) {
        if (entry.event && entry.event->Wait(0) == platform::kWaitObject0)
            set.push_back(id);
    }
    for (uint64_t id : set) {
        auto found = entries_.find(id);
        // Earlier callbacks in this pass ran unlocked, so since this event was found set, its
        // entry may have been unregistered or a stop requested.
        if (found == entries_.end() || stopping_)
            continue;
        // An event that cannot be reset loses its watch too, so the next pass makes it again, as
        // after a failed Watch.
        if (!found->second.event->Reset()) {
            found->second.watch.reset();
            found->second.event.reset();
            continue;
        }
        running_id_ = id;
        // The entry stays while its callback runs: Unregister waits for running_id_ to move.
        const std::function<void()>& callback = found->second.callback;
        lock.unlock();
        callback();
        lock.lock();
        running_id_ = 0;
        callback_done_.notify_all();
    }
}

uint64_t RefreshWatcher::Scans() {
    std::lock_guard lock(mutex_);
    return scans_;
}

void RefreshWatcher::Run() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        ServeSetEvents(lock);
        ++scans_;
        // The scan rate is bounded in real time, whatever clock times the full rechecks.
        const auto scanned = std::chrono::steady_clock::now();
        const auto next_full_check = clock_() + kFullRecheck;
        // Example: a change notice 30 ms after a scan ends the wait at once, and the sleep below
        // holds the next scan until 50 ms after the last one. With no notices, 100 ms slices run
        // until clock_ passes the 1000 ms recheck.
        do {
            lock.unlock();
            const bool changed = platform::ChangeWatch::WaitForAny(&seen, kWaitSlice);
            lock.lock();
            if (changed)
                break;
        } while (!stopping_ && clock_() < next_full_check);
        if (!stopping_ && std::chrono::steady_clock::now() < scanned + kMinScanSpacing) {
            lock.unlock();
            std::this_thread::sleep_until(scanned + kMinScanSpacing);
            lock.lock();
        }
    }
}

}  // namespace service
