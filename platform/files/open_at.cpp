/*
 * Opens or creates files by name in an open folder; every open adds flags that refuse a link at
 * the name and keep the open from blocking.
 */
#include "platform/files/open_at.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kSafeOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

UniqueFd OpenFileAt(int dir_fd, const std::string& name, int access) {
    return UniqueFd(::openat(dir_fd, name.c_str(), access | kSafeOpenFlags));
}

UniqueFd CreateNewFileAt(int dir_fd, const std::string& name, int access, mode_t mode) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), access | O_CREAT | O_EXCL | kSafeOpenFlags, mode));
    if (fd.ok() && ::fchmod(fd.get(), mode) != 0) {
        // Saved before unlinkat can overwrite errno, so the caller sees why fchmod failed.
        const int err = errno;
        ::unlinkat(dir_fd, name.c_str(), 0);
        errno = err;
        return UniqueFd();
    }
    return fd;
}

}  // namespace platform
