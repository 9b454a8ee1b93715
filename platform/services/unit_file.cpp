#include "platform/services/unit_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files/file_replacement.h"
#include "platform/folders.h"

namespace platform {
namespace {

// Quotes one ExecStart word the way systemd reads it: in double quotes, with '\' and '"'
// escaped, and '%' and '$' doubled so that no specifier or variable is expanded.
std::string QuoteWord(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%' || c == '$') {
            quoted += c;
            quoted += c;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

constexpr std::string_view kServiceDocumentation = "file:/usr/share/doc/stellwick/README.md";

// What the service can live without. It runs as root and acts as each client's user (so it
// changes its ids and keeps the right to read and write what those users and root own), writes
// users' logs and settings wherever their homes and chosen folders are, its own state below
// /var/lib and /run and the machine's data-protection key below /etc/stellwick, reads other
// processes' audit sessions in /proc, and talks to responders and LDAP servers.
constexpr std::string_view kServiceProtections =
    "UMask=0022\n"
    "NoNewPrivileges=yes\n"
    "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH "
    "CAP_FOWNER CAP_CHOWN\n"
    "ProtectSystem=full\n"
    "ReadWritePaths=-/etc/stellwick\n"
    "PrivateDevices=yes\n"
    "DevicePolicy=closed\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallErrorNumber=EPERM\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";

// Unit lines carry no line breaks; a text that has one is cut there.
std::string OneLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// Splits a command line of QuoteWord words.
std::optional<std::vector<std::string>> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        if (line[i] != '"')
            return std::nullopt;
        std::string word;
        for (++i;; ++i) {
            if (i >= line.size())
                return std::nullopt;
            char c = line[i];
            if (c == '"') {
                ++i;
                break;
            }
            if (c == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
                word += c;
                ++i;
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    if (words.empty())
        return std::nullopt;
    return words;
}

}  // namespace

std::filesystem::path UnitFilePath(std::string_view name) {
    return UnderRoot("/etc/systemd/system") / (std::string(name) + ".service");
}

std::filesystem::path PackagedUnitFilePath(std::string_view name) {
    return UnderRoot("/lib/systemd/system") / (std::string(name) + ".service");
}

std::filesystem::path FindUnitFile(std::string_view name) {
    for (auto path : {UnitFilePath(name), PackagedUnitFilePath(name)}) {
        if (access(path.c_str(), F_OK) == 0)
            return path;
    }
    return {};
}

std::string UnitFileText(const ServiceConfig& config) {
    std::string command = QuoteWord(config.executable.string());
    for (const auto& argument : config.arguments)
        command += " " + QuoteWord(argument);
    std::ostringstream unit;
    unit << "[Unit]\n";
    if (!config.description.empty())
        unit << "# " << OneLine(config.description) << "\n";
    unit << "Description=" << OneLine(config.display_name) << "\n"
         << "Documentation=" << kServiceDocumentation << "\n"
         << "\n[Service]\n"
         << "Type=notify\n"
         << "NotifyAccess=main\n"
         << "ExecStart=" << command << "\n"
         << "KillSignal=SIGTERM\n"
         << "TimeoutStopSec=30\n"
         << "Restart=on-failure\n"
         << kServiceProtections << "\n[Install]\n"
         << "WantedBy=multi-user.target\n";
    return unit.str();
}

std::optional<std::vector<std::string>> ReadUnitCommand(const std::filesystem::path& unit) {
    std::ifstream in(unit);
    std::string line;
    constexpr std::string_view kKey = "ExecStart=";
    while (std::getline(in, line)) {
        if (line.starts_with(kKey))
            return SplitWords(std::string_view(line).substr(kKey.size()));
    }
    return std::nullopt;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return WriteFileReplacing(path, text, mode) == kErrorSuccess;
}

}  // namespace platform
