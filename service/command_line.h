#pragma once

#include <string>
#include <vector>

// What the program was started for, by its arguments (never by its own path, which may hold
// any of the switches' words).
namespace service {

enum class ProgramMode { kService, kStandalone, kInstall, kUninstall };

struct CommandLine {
    ProgramMode mode = ProgramMode::kService;
    bool leave_monitor_running = false;  // "/UNINSTALL TRUE"
};

// The switches are searched in an upper-cased copy of the arguments joined by blanks, anywhere
// in it, in the order "/STANDALONE", "/INSTALL", "/UNINSTALL"; the first found decides. After
// "/UNINSTALL", the word behind the first blank (quoted or not) "TRUE" in any case leaves the
// monitor running.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace service
