#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Who runs, with which rights, and what is installed.
namespace common {

// The machine's own key and the value that marks the server product as installed.
inline constexpr std::u16string_view kDravEInstalledValue = u"DravEInstalled";

// The calling thread's user in the system's terms: "SYSTEM" or "HOST\login".
std::u16string GetCurrentUserName();
// Exactly "SYSTEM", case included.
bool IsSystemUser(std::u16string_view name);
// The calling thread's user is root or a member of an administrators' group.
bool IsUserAdministrator();
// "DravEInstalled" is readable and non-zero; read anew each time.
bool IsDravEInstalled();
// The folder of the programs, as the installer recorded it; nullopt when absent or empty.
std::optional<std::filesystem::path> GetInstallPath();

}  // namespace common
