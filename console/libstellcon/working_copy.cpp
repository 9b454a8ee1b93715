/*
 * Holds the console's one in-memory copy of a scope's settings, which is loaded from and saved to
 * the current user's, the system user's or the default location, with a mutex guarding the
 * pointer. A save writes the copy and, only when the write succeeds, binds it to the target
 * location and signals the service to reload; for the current user it also signals the monitor.
 * Resetting the current user deletes their stored settings and profile file and leaves the working
 * copy untouched.
 */
#include "console/libstellcon/working_copy.h"

#include <algorithm>

#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "platform/files/remove_file.h"
#include "platform/folders.h"
#include "platform/identity.h"

namespace stellcon {

std::u16string ScopeLocation(Scope scope) {
    switch (scope) {
        case Scope::kCurrentUser:
            return settings::CurrentUserSettingsLocation();
        case Scope::kSystemUser:
            return settings::SystemSettingsLocation();
        case Scope::kDefaults:
            return settings::DefaultSettingsLocation();
    }
    return {};
}

// A function-local static, created on first use; C++ makes its initialisation thread-safe.
WorkingCopy& WorkingCopy::Instance() {
    static WorkingCopy copy;
    return copy;
}

std::unique_ptr<settings::Settings> LoadScope(Scope scope) {
    switch (scope) {
        case Scope::kCurrentUser:
            return settings::LoadCurrentUserSettings();
        case Scope::kSystemUser:
            return settings::LoadSystemSettings();
        case Scope::kDefaults:
            return settings::LoadDefaultSettings();
    }
    return nullptr;
}

void WorkingCopy::Load(Scope scope) {
    // The load runs outside the lock, so a slow read does not block other callers; the swap under
    // the lock frees the settings it replaces.
    std::unique_ptr<settings::Settings> loaded = LoadScope(scope);
    std::lock_guard lock(mutex_);
    settings_ = std::move(loaded);
}

bool WorkingCopy::Save(Scope scope) {
    const std::u16string location = ScopeLocation(scope);
    std::lock_guard lock(mutex_);
    // settings_ is dereferenced without a check, so a Load must have come first. For the shared
    // scopes the update version never drops below the stored one: a working copy at 3 over a store
    // at 5 is saved as 5.
    if (scope != Scope::kCurrentUser)
        settings_->SetUpdateVersion(
            std::max(settings_->GetUpdateVersion(), settings::ReadUpdateVersion(location)));
    // A failed write leaves the location and default flag as they were.
    if (!settings_->SaveToLocation(location))
        return false;
    // Only after a successful write is the copy rebound to the target scope, so saving a user's
    // settings as the defaults leaves IsDefault true.
    settings_->SetLocation(location);
    settings_->SetIsDefault(scope == Scope::kDefaults);
    switch (scope) {
        case Scope::kCurrentUser:
            settings::SignalSettingsRefresh(settings::kRefreshService);
            settings::SignalSettingsRefresh(settings::kRefreshMonitor);
            break;
        case Scope::kSystemUser:
            settings::SignalSettingsRefresh(settings::kRefreshService, platform::kSystemUserName);
            break;
        case Scope::kDefaults:
            // Every user who has no settings of their own reads the defaults.
            settings::SignalSettingsRefresh(settings::kRefreshService,
                                            settings::kServiceWideRefreshUser);
            break;
    }
    return true;
}

bool WorkingCopy::ResetCurrentUserToDefaults() {
    if (!settings::DeleteUserSettingsKey(settings::CurrentUserSettingsLocation()))
        return false;
    // The thread's effective user's settings file is also removed when a profile folder is found;
    // the removal result is not checked, so the reset still returns true.
    if (auto profile = platform::ProfileFolder(platform::ThreadEffectiveUid()))
        platform::RemoveFile(settings::UserSettingsFile(*profile));
    settings::SignalSettingsRefresh(settings::kRefreshService);
    settings::SignalSettingsRefresh(settings::kRefreshMonitor);
    return true;
}

}  // namespace stellcon
