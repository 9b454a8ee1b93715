#pragma once

#include <sys/types.h>

#include <chrono>

#include "platform/unique_fd.h"
#include "platform/win_error.h"

namespace platform {

// One process, held by a pidfd: signals reach that process only, even after its pid has been
// given to another one.
class ProcessHandle {
  public:
    // kErrorInvalidParameter when no process has the pid.
    static ErrorCode Open(pid_t pid, ProcessHandle& out);

    bool valid() const { return fd_.ok(); }
    pid_t pid() const { return pid_; }
    // Success also when the process has ended meanwhile (nothing is left to signal).
    ErrorCode Signal(int signo) const;
    // True once the process has ended (reaped or not) within the limit.
    bool WaitForExit(std::chrono::milliseconds limit) const;

  private:
    UniqueFd fd_;
    pid_t pid_ = 0;
};

// The calling process's own id.
pid_t CurrentProcessId();

}  // namespace platform
