#pragma once

#include <filesystem>
#include <optional>

// The folders the programs keep their files in; each is created when missing.
namespace common {

// <root>/var/lib/stellwick.
std::optional<std::filesystem::path> GetCommonAppDataDir();
// The system user's profile folder (root's home); the install path joined with "SYSTEM" when
// the account has none.
std::optional<std::filesystem::path> GetSystemProfileDir();
// The calling thread's user's profile folder (the home of its passwd entry); the install path
// joined with the login when the account has none.
std::optional<std::filesystem::path> GetUserProfileDir();
// True when the folder exists afterwards, made with its parents when needed.
bool CreateDirectoryTree(const std::filesystem::path& path);

}  // namespace common
