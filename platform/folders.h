#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where things live. Every machine path is below one root, STELLWICK_ROOT (default "/"), so that
// tests and developers can run the whole system inside a folder.
namespace platform {

std::filesystem::path Root();
// An absolute machine path moved below the root ("/var/lib/x" -> <root>/var/lib/x).
std::filesystem::path UnderRoot(std::string_view absolute);

std::filesystem::path CommonAppData();     // <root>/var/lib/stellwick
std::filesystem::path RuntimeDir();        // <root>/run/stellwick
std::filesystem::path MachineConfigDir();  // <root>/etc/stellwick
std::filesystem::path SyslogSocketPath();  // <root>/dev/log

// Per-user folders from the user's passwd entry (never $HOME of the calling process).
std::optional<std::filesystem::path> UserAppData(uid_t uid);       // ~/.config
std::optional<std::filesystem::path> UserLocalAppData(uid_t uid);  // ~/.local/share
std::optional<std::filesystem::path> ProfileFolder(uid_t uid);     // ~

// True when `name` in the folder open as `dir_fd` is the file open as `fd` (a link at the name
// is not followed): nobody has put another file in its place since it was opened.
bool IsAt(int fd, int dir_fd, const std::string& name);

// Opens `relative` below `base` one folder at a time, making the missing ones with `mode`, and
// never follows a symbolic link below `base`: a user who owns part of the way cannot send the
// caller anywhere else. The last folder's descriptor, or -1 with errno set; the caller closes it.
int OpenFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                     mode_t mode);

}  // namespace platform
