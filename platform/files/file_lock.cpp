#include "platform/files/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

namespace platform {
namespace {

// How often a waiter looks again: the lock has no wait of its own with a time limit.
constexpr std::chrono::milliseconds kLockRetry{1};

}  // namespace

bool LockWholeFile(int fd, std::chrono::steady_clock::time_point until) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

}  // namespace platform
