#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

// Finding and ending the system's own programs by the file they run, as the installer and the
// uninstall do before they replace or remove those files.
namespace common {

// The last component of `path` equals `name`, ignoring ASCII case.
bool FileNameMatches(std::string_view path, std::string_view name);

// Another running process (never the caller's own) whose executable is folder/image_name; 0
// when there is none.
pid_t FindProcessByPath(const std::filesystem::path& folder, std::string_view image_name);

enum class TerminateResult {
    kTerminated,      // the process ran the image and has ended
    kNotThatProgram,  // the pid is free or belongs to another program by now
    kFailed,          // it runs the image and could not be ended
};

// Ends process `pid` when it still runs folder/image_name: the process is held by a pidfd
// before its program is checked, so a pid that passed to another process since the scan is
// never signalled.
TerminateResult TerminateProcessByPath(pid_t pid, const std::filesystem::path& folder,
                                       std::string_view image_name);

// Kills every process that runs `image`: a relative image is taken below the install path
// (nothing happens without one), an absolute one as it is. Repeats until none is left or one
// cannot be killed; false in that last case.
bool TerminateProcessesByPath(const std::filesystem::path& image);

}  // namespace common
