#pragma once

#include <chrono>

// A flag that one thread raises to end another thread's waits at once: sleeps return early, and
// waits on sockets wake, since the flag is also a descriptor that poll() watches. A raised flag
// stays raised.
namespace platform {

class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    bool raised() const;
    // Sleeps for `duration` unless the flag is raised first; true when it was raised.
    bool WaitFor(std::chrono::milliseconds duration) const;
    // Readable once raised; for poll() beside other descriptors.
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace platform
