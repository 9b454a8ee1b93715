/*
 * Unlinks a name by path or relative to an open folder, and counts a name already missing (ENOENT)
 * as success.
 */
#include "platform/files/remove_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool RemoveFile(const std::filesystem::path& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RemoveFileAt(int dir_fd, const std::string& name) {
    return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace platform
