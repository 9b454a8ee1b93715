/*
 * Looks at a file by name (following a link or not), by folder and name, or by open descriptor,
 * and brings each stat result into one FileStatus that the helpers compare.
 */
#include "platform/files/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

FileStatus FromStat(const struct stat& st) {
    FileStatus status;
    // Devices, FIFOs and sockets keep the default kOther.
    if (S_ISREG(st.st_mode))
        status.kind = FileKind::kRegular;
    else if (S_ISDIR(st.st_mode))
        status.kind = FileKind::kFolder;
    else if (S_ISLNK(st.st_mode))
        status.kind = FileKind::kLink;
    status.owner = st.st_uid;
    status.group = st.st_gid;
    // Only permission, set-id and sticky bits stay, so 0100644 for a regular file becomes 0644 and
    // compares equal to a mode a caller passes.
    status.mode = st.st_mode & 07777;
    status.size = static_cast<uint64_t>(st.st_size);
    status.links = static_cast<uint64_t>(st.st_nlink);
    status.device = static_cast<uint64_t>(st.st_dev);
    status.inode = static_cast<uint64_t>(st.st_ino);
    return status;
}

}  // namespace

std::optional<FileStatus> StatusAtName(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FromStat(st);
}

std::optional<FileStatus> StatusOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FromStat(st);
}

std::optional<FileStatus> StatusAt(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FromStat(st);
}

std::optional<FileStatus> StatusOfOpen(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FromStat(st);
}

bool IsAbsent(const std::filesystem::path& path) {
    struct stat st {};
    // A failure other than ENOENT, such as EACCES on a parent folder, gives false.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool SetFileMode(int fd, mode_t mode) {
    const auto status = StatusOfOpen(fd);
    // fchmod runs only when the mode differs.
    return status && (status->mode == mode || ::fchmod(fd, mode) == 0);
}

bool IsAt(int fd, int dir_fd, const std::string& name) {
    const auto open = StatusOfOpen(fd);
    const auto named = StatusAt(dir_fd, name);
    return open && named && open->SameFileAs(*named);
}

}  // namespace platform
