/*
 * Mounts a size-limited tmpfs at a directory for as long as the object lives, creating the
 * directory first, and lazily detaches it on destruction. A failed mount is not thrown: callers
 * check mounted() and read error().
 */
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace service_test {

// A tmpfs mounted for the test, unmounted when it goes.
class SmallTmpfs {
  public:
    SmallTmpfs(const std::filesystem::path& at, const std::string& size) : at_(at) {
        std::filesystem::create_directories(at);
        mounted_ =
            mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        // Only a successful mount is detached, so a failed construction never unmounts whatever
        // already sits at the path.
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace service_test
