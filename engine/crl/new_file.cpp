/*
 * Writes a file through a raw descriptor and deletes it again unless the write is seen through.
 * The constructor opens the file. Write appends only while no earlier write has failed. Finish
 * syncs and closes, and keeps the file only when both succeed; otherwise Finish or the destructor
 * removes it.
 */
#include "engine/crl/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace engine {

NewFile::NewFile(std::filesystem::path path) : path_(std::move(path)) {
    // O_NOFOLLOW makes open fail on a symbolic link. fd_ then stays negative, and every later call
    // returns false.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

NewFile::~NewFile() {
    // The descriptor is still open only when Finish never ran, so the file is unfinished and goes.
    if (fd_ >= 0) {
        ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

bool NewFile::Write(const void* data, size_t size) {
    if (fd_ < 0 || failed_)
        return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool NewFile::Finish() {
    if (fd_ < 0)
        return false;
    // After a failed Write the descriptor is still open: fsync is skipped but close still runs, so
    // the file is removed below.
    const bool synced = !failed_ && ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (synced && closed)
        return true;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    return false;
}

}  // namespace engine
