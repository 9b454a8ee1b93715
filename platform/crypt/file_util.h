#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/crypt/crypt_error.h"

// Small-file access for stores, keys and data-protection keys. Paths below a user's folder are
// under that user's control, so links are never followed.
namespace platform::crypt {

// Reads a regular file of at most `limit` bytes.
Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit);
// The same for a file that a person chose by its path (in a dialog, on a command line): a link
// there is what they meant, and it is followed with the caller's own rights.
Result<std::string> ReadChosenFile(const std::filesystem::path& path, size_t limit);
// Writes a whole file through a temporary and a rename, with `mode`.
ErrorCode WriteFileReplacing(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode);
// Writes a whole file only when none exists yet; 183 when one does.
ErrorCode WriteFileExclusive(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode);
// Creates a folder and its parents with `mode` for the ones it creates.
ErrorCode CreateFolders(const std::filesystem::path& path, mode_t mode);

}  // namespace platform::crypt
