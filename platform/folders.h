#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

// Where things live. Every machine path is below one root, STELLWICK_ROOT (default "/"), so that
// tests and developers can run the whole system inside a folder.
namespace platform {

std::filesystem::path Root();
// The running program's own file as the kernel knows it; none when it cannot be told.
std::optional<std::filesystem::path> ProgramFile();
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

}  // namespace platform
