#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings/settings.h"

namespace settings {

// Where each settings scope lives, how a user's settings and the defaults are weighed, and how
// settings files are imported into the registry.

inline constexpr std::u16string_view kUserSettingsKeyName = u"Settings";
inline constexpr std::u16string_view kDefaultSettingsKeyName = u"DefaultSettings";
inline constexpr std::u16string_view kSystemSettingsKeyName = u"DravESettings";
inline constexpr std::u16string_view kUserSettingsFileName = u"settings.cfg";
inline constexpr std::u16string_view kDefaultSettingsFileName = u"default.cfg";
inline constexpr std::u16string_view kSystemSettingsFileName = u"system.cfg";

// HKCU\Software\Tallowmere\Quorvane\Settings
std::u16string CurrentUserSettingsLocation();
// HKUS\<hive name>\Software\Tallowmere\Quorvane\Settings
std::u16string UsersSettingsLocation(std::u16string_view hive_name);
// HKLM\Software\Tallowmere\Quorvane\DefaultSettings
std::u16string DefaultSettingsLocation();
// HKLM\Software\Tallowmere\Quorvane\DravESettings
std::u16string SystemSettingsLocation();
// <profile>/.config/Tallowmere/Stellwick/settings.cfg
std::filesystem::path UserSettingsFile(const std::filesystem::path& profile);
// <common application data>/Tallowmere/Stellwick/default.cfg and system.cfg
std::filesystem::path DefaultSettingsFile();
std::filesystem::path SystemSettingsFile();

enum class SettingsOrigin : int {
    kBuiltIn = 0,   // nothing found
    kRegistry = 1,  // loaded from the registry
    kImported = 2,  // imported from the settings file just now
};

// Each loader gives the settings that apply, never none. Through `result` it tells what it found
// where the scope's settings are stored: a result that is Unreadable means that settings are
// stored there which were not read (the returned object then holds the defaults that apply
// instead, and must not be saved over them).

// The machine-wide defaults.
std::unique_ptr<Settings> LoadDefaultSettings(SettingsOrigin* origin = nullptr,
                                              LoadResult* result = nullptr);
// The settings that apply to a user: their own or the defaults, whichever UpdateVersion says.
// With `as_user`, a caller running as root does the work in the user's folders and key as that
// user (and refuses it when it cannot act as them). The result is that of the user's own key,
// or of the defaults when the user has none.
std::unique_ptr<Settings> LoadUserSettings(const std::filesystem::path& profile,
                                           std::u16string_view location,
                                           std::optional<uid_t> as_user = std::nullopt,
                                           LoadResult* result = nullptr);
// What a user without settings of their own gets: the defaults or the built-in values, with
// home folders under the user's profile.
std::unique_ptr<Settings> LoadDefaultsForUser(const std::filesystem::path& profile);
// The calling thread's user, from HKCU and their profile.
std::unique_ptr<Settings> LoadCurrentUserSettings(LoadResult* result = nullptr);
// The system user's own scope.
std::unique_ptr<Settings> LoadSystemSettings(LoadResult* result = nullptr);

// True when the registry key at `location` holds settings; a key that holds nothing but an
// UpdateVersion (the installer makes such keys) holds none. The key's UpdateVersion, when it has
// one, comes back through `update_version`.
bool KeyHoldsSettings(std::u16string_view location,
                      std::optional<int32_t>* update_version = nullptr);

// Imports a settings file into a registry location that has no settings yet (a key holding
// only an UpdateVersion counts as none; the larger UpdateVersion is kept), then deletes the
// file. Into the machine's locations only files that root owns and alone can change are taken.
bool ImportCfgToRegistry(const std::filesystem::path& file, std::u16string_view location);
// The service's start-up import of "default.cfg" and "system.cfg" from the common application-
// data folder, for administrators only.
void ImportCommonCfgFiles();

// REG_DWORD "UpdateVersion" at the location; 0 when it cannot be read.
int32_t ReadUpdateVersion(std::u16string_view location);
// Removes the key that a user's location names (for HKUS, that user's key); false for an HKLM
// location or a failed removal, true when the key is gone.
bool DeleteUserSettingsKey(std::u16string_view location);
// One-shot reload request at a registry location: true (and the request cleared) when set.
bool ConsumeReloadRequest(std::u16string_view location);

}  // namespace settings
