#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_control.h"

// The service's systemd unit, which both backends install and the fallback also reads back.
namespace platform {

// <root>/etc/systemd/system/<name>.service: where the service installs its own unit.
std::filesystem::path UnitFilePath(std::string_view name);
// <root>/lib/systemd/system/<name>.service: where a package puts it.
std::filesystem::path PackagedUnitFilePath(std::string_view name);
// The unit that applies, as systemd chooses it: the one in /etc before the packaged one; empty
// when there is neither.
std::filesystem::path FindUnitFile(std::string_view name);

// Type=notify, stopped by SIGTERM with 30 seconds to go, restarted on failure, with its
// documentation and the sandbox the service can live in.
std::string UnitFileText(const ServiceConfig& config);

// The ExecStart command line of a unit written by UnitFileText, split into its arguments;
// nullopt when the file cannot be read or has no such line.
std::optional<std::vector<std::string>> ReadUnitCommand(const std::filesystem::path& unit);

// Writes the file in one step (a temporary file renamed over it).
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode);

}  // namespace platform
