#pragma once

#include <filesystem>
#include <string>

// Removing a name: a symbolic link goes itself (what it points at stays), and a folder is never
// removed this way.
namespace platform {

// True when the name is gone (also when it was not there).
bool RemoveFile(const std::filesystem::path& path);
bool RemoveFileAt(int dir_fd, const std::string& name);

}  // namespace platform
