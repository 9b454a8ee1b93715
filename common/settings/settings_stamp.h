#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/registry/registry.h"

namespace settings {

// Everything the settings of a scope are loaded from, in a form cheap enough to take on every
// call: the change stamps of the hives that hold the scope and the defaults, the profile folder
// the user's file and home folders lie in, and the absence of settings files waiting to be
// imported. While the stamp stays equal, loading the scope again gives what the last load gave
// (apart from the home folders, which a keeper checks itself).
struct SettingsStamp {
    std::vector<platform::registry::ChangeStamp> hives;
    std::filesystem::path profile;
    bool operator==(const SettingsStamp&) const = default;
};

// The settings of the calling thread's user (LoadCurrentUserSettings): their hive, the
// machine hive, their "settings.cfg" and the defaults' "default.cfg". None when it cannot be
// told: a hive that gives no stamp, or a settings file present (whether it imports depends on
// more than a stamp shows, so such a scope is loaded every time until the file is gone).
std::optional<SettingsStamp> CurrentUserSettingsStamp();
// The system user's scope (LoadSystemSettings): the machine hive and "system.cfg".
std::optional<SettingsStamp> SystemSettingsStamp();

}  // namespace settings
