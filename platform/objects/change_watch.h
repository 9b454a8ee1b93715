#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Waits for writes to an object's file by any process. All watches of a process share one
// inotify instance (the kernel allows a user only a few), whose events the waiting threads take
// turns to read. Without inotify a wait just sleeps a short slice, and callers look again.
class ChangeWatch {
  public:
    explicit ChangeWatch(int fd);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Returns after a write since the watch began (or since the last return), or after
    // `slice`, whichever comes first.
    void WaitFor(std::chrono::milliseconds slice);

    // For one thread that watches many objects: waits until the count of writes to any object
    // of the process that a watch exists for moves past `*seen` (start from 0), or `slice`
    // passes. True when it moved; `*seen` is brought up to date. Without inotify the wait
    // sleeps the whole slice.
    static bool WaitForAny(uint64_t* seen, std::chrono::milliseconds slice);

  private:
    int wd_ = -1;
    uint64_t seen_ = 0;
};

}  // namespace platform
