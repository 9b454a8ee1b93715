#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/settings/settings_snapshot.h"
#include "platform/win_error.h"

namespace settings {

// The settings side of the service's per-user context: where the user's settings live (loading
// their registry hive when needed), reloading them, and noticing when they went stale. The
// service's user context derives from it and says whose context it is.
class UserSettingsContext {
  public:
    virtual ~UserSettingsContext() = default;

    // "SYSTEM" or "HOST\login".
    virtual std::u16string UserName() const = 0;
    // The profile folder recorded for the user (their home).
    virtual std::filesystem::path ProfileFolder() const = 0;

    // 0 or a Windows error code; a location found once is kept.
    platform::ErrorCode ResolveSettingsLocation();
    // Replaces the settings by those that apply to the user now.
    void ReloadUserSettings();
    // Takes the settings and their location from another context of the same user (another
    // session), instead of loading them again; false when that one has none yet.
    bool AdoptSettingsOf(const UserSettingsContext& same_user);
    // Reloads when the scope's stored UpdateVersion went past the settings' own (the system user
    // is weighed against their own key, everyone else against the defaults), or when a reload
    // was requested at the location.
    void RefreshSettingsIfStale();

    // The current settings as requests read them; none before the first load. Taking one costs
    // no copy: a reload makes a new snapshot and leaves those taken before it as they were.
    std::shared_ptr<const SettingsSnapshot> TakeSnapshot() const;
    // The name under which this context attached the user's hive, when it did.
    std::optional<std::u16string> LoadedHiveName() const;
    std::u16string SettingsLocation() const;

  private:
    bool IsSystem() const;
    // Both run under settings_mutex_.
    platform::ErrorCode ResolveLocationLocked();
    void ReloadLocked();

    mutable std::mutex settings_mutex_;

    std::shared_ptr<const SettingsSnapshot> settings_;
    std::u16string location_;
    std::optional<std::u16string> loaded_hive_;
};

}  // namespace settings
