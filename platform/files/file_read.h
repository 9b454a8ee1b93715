#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

// Whole-file reads of small files. Paths below a user's folder are under that user's control,
// so a symbolic link at the file's name is refused, and only a regular file is read (never a
// pipe or a device that would block or never end).
namespace platform {

struct RegularFile {
    UniqueFd fd;
    uint64_t size = 0;
};

// Opens a regular file for reading; kErrorInvalidData when something else is at the name.
Result<RegularFile> OpenRegularFile(const std::filesystem::path& path);
// Reads a regular file of at most `limit` bytes; kErrorInvalidData for a larger one.
Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit);
// The same for a file that a person chose by its path (in a dialog, on a command line): a link
// there is what they meant, and it is followed with the caller's own rights.
Result<std::string> ReadChosenFile(const std::filesystem::path& path, size_t limit);

}  // namespace platform
