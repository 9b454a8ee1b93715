#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where the programs are installed, as the installer recorded it in the machine registry.
namespace platform {

inline constexpr std::u16string_view kSystemKeyPath = u"Software\\Tallowmere\\Quorvane";
inline constexpr std::u16string_view kInstallPathValue = u"InstallPath";

// nullopt when the value is missing, empty or not a string.
std::optional<std::filesystem::path> InstallPath();

}  // namespace platform
