#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

// The users' profiles and the system's folders in them.
namespace setup {

struct Profile {
    uid_t uid = 0;
    std::filesystem::path home;
};

// Accounts in the login range of /etc/login.defs (UID_MIN to UID_MAX) whose home is a folder;
// system accounts, root among them, have no profile here.
std::vector<Profile> LoginProfiles();

// In `base` (a folder below the profile: ".config", ".local/share"), deletes
// "Tallowmere/Stellwick" with everything in it, then "Tallowmere" when it is empty. Nothing
// below the profile folder is followed when it is a symbolic link: a link is deleted, never
// what it points at. Missing folders are success.
platform::ErrorCode DeleteStellwickFolder(const std::filesystem::path& profile,
                                          const std::filesystem::path& base);

}  // namespace setup
