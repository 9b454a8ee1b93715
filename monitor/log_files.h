#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

// Finding the log file of a class in the user's log folder before it is opened.
namespace monitor {

// The whole path, its terminator included, must fit this many characters.
inline constexpr size_t kMaxLogPathChars = 512;

enum class LogFileCheck {
    kFound,
    kNoFolder,  // the settings name no log folder
    kMissing,   // not there, not readable, or a path too long to build
};

struct LogFileLookup {
    LogFileCheck check = LogFileCheck::kMissing;
    std::filesystem::path path;
};

// The folder, a '/' unless it ends with one, and the file name; found when the file opens for
// reading.
LogFileLookup FindLogFile(std::u16string_view folder, std::u16string_view file_name);

}  // namespace monitor
