#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What is at a name: its kind, owner and mode. The look at a name never follows a symbolic link
// there (a link is reported as one), so that what is judged is what the name holds.
namespace platform {

enum class FileKind { kRegular, kFolder, kLink, kOther };

struct FileStatus {
    FileKind kind = FileKind::kOther;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits, set-id and sticky bits included
    uint64_t size = 0;
    uint64_t links = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool IsRegular() const { return kind == FileKind::kRegular; }
    bool IsFolder() const { return kind == FileKind::kFolder; }
    bool OthersMayWrite() const { return (mode & 022) != 0; }  // the group or anyone
    bool IsSticky() const { return (mode & 01000) != 0; }
    // The same file, looked at twice.
    bool SameFileAs(const FileStatus& other) const {
        return device == other.device && inode == other.inode;
    }
};

// nullopt with errno set when there is nothing at the name or it cannot be looked at.
std::optional<FileStatus> StatusAtName(const std::filesystem::path& path);
// Through links: for a path that the caller chose or trusts (a profile folder, say).
std::optional<FileStatus> StatusOf(const std::filesystem::path& path);
std::optional<FileStatus> StatusAt(int dir_fd, const std::string& name);
std::optional<FileStatus> StatusOfOpen(int fd);
// True only when nothing is at the name; false also when it cannot be told.
bool IsAbsent(const std::filesystem::path& path);
// Gives the open file exactly `mode` (permission bits) when it has another.
bool SetFileMode(int fd, mode_t mode);
// True when `name` in the folder open as `dir_fd` is the file open as `fd`: nobody has put
// another file in its place since it was opened.
bool IsAt(int fd, int dir_fd, const std::string& name);

}  // namespace platform
