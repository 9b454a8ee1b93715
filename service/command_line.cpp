/*
 * Turns the program's arguments into a mode and one flag by searching for switch words in a single
 * upper-cased line; when no switch is found, the default mode, the service, is returned.
 */
#include "service/command_line.h"

#include <cctype>
#include <string_view>

namespace service {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line += ' ';
        line += argument;
    }
    // Upper-casing the copy makes "/install" and "/Install" match alike; each byte goes through
    // unsigned char so toupper never receives a negative value.
    for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    CommandLine result;
    if (line.find("/STANDALONE") != std::string::npos) {
        result.mode = ProgramMode::kStandalone;
        return result;
    }
    if (line.find("/INSTALL") != std::string::npos) {
        result.mode = ProgramMode::kInstall;
        return result;
    }
    constexpr std::string_view kUninstall = "/UNINSTALL";
    const size_t at = line.find(kUninstall);
    if (at == std::string::npos)
        return result;
    result.mode = ProgramMode::kUninstall;
    // For the arguments /uninstall "true" the line reads /UNINSTALL "TRUE", the word after the
    // blank is "TRUE" with its quotes, and stripping them leaves TRUE, so the monitor is left
    // running.
    const size_t blank = line.find(' ', at + kUninstall.size());
    if (blank != std::string::npos) {
        std::string_view word = std::string_view(line).substr(blank + 1);
        word = word.substr(0, word.find(' '));
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
            word = word.substr(1, word.size() - 2);
        result.leave_monitor_running = word == "TRUE";
    }
    return result;
}

}  // namespace service
