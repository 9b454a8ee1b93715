/*
 * Wraps a pidfd so that signals and waits reach one particular process.
 */
#include "platform/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

ErrorCode ProcessHandle::Open(pid_t pid, ProcessHandle& out) {
    if (pid <= 0)
        return kErrorInvalidParameter;
    // Raw calls: glibc 2.36 declares its wrappers without C linkage for C++.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH ? kErrorInvalidParameter : FromErrno(errno);
    out.fd_ = UniqueFd(fd);
    out.pid_ = pid;
    return kErrorSuccess;
}

ErrorCode ProcessHandle::Signal(int signo) const {
    // ESRCH means the process has already ended; that counts as success.
    if (syscall(SYS_pidfd_send_signal, fd_.get(), signo, nullptr, 0) == 0 || errno == ESRCH)
        return kErrorSuccess;
    return FromErrno(errno);
}

bool ProcessHandle::WaitForExit(std::chrono::milliseconds limit) const {
    pollfd entry{fd_.get(), POLLIN, 0};
    for (;;) {
        // The pidfd polls readable once the process ends. After EINTR the wait starts again with
        // the whole limit, and a zero limit only checks once.
        const int ready = poll(&entry, 1, static_cast<int>(limit.count()));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

pid_t CurrentProcessId() {
    return ::getpid();
}

}  // namespace platform
