#pragma once

#include <string_view>

// The system's keys as the installer handles them (HKLM unless said).
namespace setup {

inline constexpr std::u16string_view kMakerKey = u"Software\\Tallowmere";
inline constexpr std::u16string_view kMakerKeyName = u"Tallowmere";
inline constexpr std::u16string_view kProductKeyName = u"Quorvane";
inline constexpr std::u16string_view kDefaultSettingsKey = u"DefaultSettings";
inline constexpr std::u16string_view kServerSettingsKey = u"DravESettings";
inline constexpr std::u16string_view kMonitorKey = u"Monitor";
inline constexpr std::u16string_view kConsoleKey = u"ManagementConsole";
// Where the user's settings live below HKCU.
inline constexpr std::u16string_view kUserSettingsKey = u"Settings";
inline constexpr std::u16string_view kUpdateVersionValue = u"UpdateVersion";
// The name under HKEY_USERS that the clean-up attaches each user's hive as.
inline constexpr std::u16string_view kUninstallHiveName = u"TW_UNINSTALL_TEMP";

}  // namespace setup
