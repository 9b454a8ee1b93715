#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/unique_fd.h"
#include "platform/win_error.h"

// Folders reached one step at a time below a folder the caller trusts. A user who owns part of
// the way cannot send the caller elsewhere: no symbolic link below the base is followed.
namespace platform {

// Opens a folder by its path (links in it are followed: the caller named it).
UniqueFd OpenFolder(const std::filesystem::path& path);
// Opens `relative` below `base`, making the missing folders with `mode`. The last folder's
// descriptor, or an invalid one with errno set.
UniqueFd OpenFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                          mode_t mode);
// Opens `relative` below the folder open as `folder` without making anything; an invalid
// descriptor with errno set when a part is missing or is not a real folder.
UniqueFd OpenExistingBelow(int folder, const std::filesystem::path& relative);
// Creates a folder and its missing parents, each with exactly `mode` whatever the umask;
// kErrorAlreadyExists when something else than a folder has the name.
ErrorCode CreateFolders(const std::filesystem::path& path, mode_t mode);

}  // namespace platform
