#include "platform/objects/change_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

// A wait without inotify sleeps at most this long before the caller looks again.
constexpr std::chrono::milliseconds kPollSlice{5};
// A user may write his own objects' files as fast as he likes: the instance is read no more
// often than this, so that his writes cannot keep the process's waiting threads spinning. A
// waiter learns of a change at most this much later.
constexpr std::chrono::milliseconds kMinDrainSpacing{5};
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

// The process's inotify instance. One thread at a time polls it and counts each watched file's
// changes; the others wait for the count to move.
class ChangeHub {
  public:
    static ChangeHub& Get() {
        static ChangeHub hub;
        return hub;
    }

    bool usable() const { return fd_ >= 0; }

    // The watch descriptor and the file's change count so far; -1 without inotify.
    int Add(int file_fd, uint64_t* seen) {
        if (fd_ < 0)
            return -1;
        const std::string self = "/proc/self/fd/" + std::to_string(file_fd);
        std::lock_guard lock(mutex_);
        int wd = inotify_add_watch(fd_, self.c_str(), kWatchMask);
        if (wd < 0)
            return -1;
        Watched& watched = watched_[wd];
        ++watched.users;
        *seen = watched.changes;
        return wd;
    }

    void Remove(int wd) {
        std::lock_guard lock(mutex_);
        auto it = watched_.find(wd);
        if (it != watched_.end() && --it->second.users == 0) {
            inotify_rm_watch(fd_, wd);
            watched_.erase(it);
        }
    }

    void WaitFor(int wd, uint64_t* seen, std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex_);
        WaitWhile(lock, slice, [this, wd, seen] { return watched_[wd].changes == *seen; });
        *seen = watched_[wd].changes;
    }

    bool WaitForAny(uint64_t* seen, std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex_);
        WaitWhile(lock, slice, [this, seen] { return total_changes_ == *seen; });
        const bool changed = total_changes_ != *seen;
        *seen = total_changes_;
        return changed;
    }

  private:
    struct Watched {
        int users = 0;
        uint64_t changes = 0;
    };

    ChangeHub() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~ChangeHub() {
        if (fd_ >= 0)
            close(fd_);
    }

    // Called with the lock held: polls the instance (or waits for the thread that does) while
    // `unchanged` holds and the slice lasts.
    template <class Unchanged>
    void WaitWhile(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds slice,
                   Unchanged unchanged) {
        const auto end = std::chrono::steady_clock::now() + slice;
        while (unchanged() && std::chrono::steady_clock::now() < end) {
            if (polling_) {
                changed_.wait_until(lock, end);
                continue;
            }
            if (std::chrono::steady_clock::now() < last_drain_ + kMinDrainSpacing) {
                changed_.wait_until(lock, std::min(end, last_drain_ + kMinDrainSpacing));
                continue;
            }
            polling_ = true;
            lock.unlock();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            struct pollfd pfd {};
            pfd.fd = fd_;
            pfd.events = POLLIN;
            const bool ready =
                poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0;
            lock.lock();
            if (ready) {
                Drain();
                last_drain_ = std::chrono::steady_clock::now();
            }
            polling_ = false;
            changed_.notify_all();
        }
    }

    // Called with the lock held.
    void Drain() {
        alignas(struct inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                auto it = watched_.find(event->wd);
                if (it != watched_.end()) {
                    ++it->second.changes;
                    ++total_changes_;
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool polling_ = false;
    std::chrono::steady_clock::time_point last_drain_{};
    std::map<int, Watched> watched_;
    uint64_t total_changes_ = 0;
};

}  // namespace

ChangeWatch::ChangeWatch(int fd) : wd_(ChangeHub::Get().Add(fd, &seen_)) {}

ChangeWatch::~ChangeWatch() {
    if (wd_ >= 0)
        ChangeHub::Get().Remove(wd_);
}

bool ChangeWatch::WaitForAny(uint64_t* seen, std::chrono::milliseconds slice) {
    if (!ChangeHub::Get().usable()) {
        std::this_thread::sleep_for(slice);
        return false;
    }
    return ChangeHub::Get().WaitForAny(seen, slice);
}

void ChangeWatch::WaitFor(std::chrono::milliseconds slice) {
    if (wd_ < 0) {
        std::this_thread::sleep_for(std::min(slice, kPollSlice));
        return;
    }
    ChangeHub::Get().WaitFor(wd_, &seen_, slice);
}

}  // namespace platform
