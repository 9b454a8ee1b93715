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
            return CurrentUserSettingsLocation();
        case Scope::kSystemUser:
            return SystemSettingsLocation();
        case Scope::kDefaults:
            return DefaultSettingsLocation();
    }
    return {};
}

WorkingCopy& WorkingCopy::Instance() {
    static WorkingCopy copy;
    return copy;
}

void WorkingCopy::Load(Scope scope) {
    std::unique_ptr<Settings> loaded;
    switch (scope) {
        case Scope::kCurrentUser:
            loaded = LoadCurrentUserSettings();
            break;
        case Scope::kSystemUser:
            loaded = LoadSystemSettings();
            break;
        case Scope::kDefaults:
            loaded = LoadDefaultSettings();
            break;
    }
    std::lock_guard lock(mutex_);
    settings_ = std::move(loaded);
}

bool WorkingCopy::Save(Scope scope) {
    const std::u16string location = ScopeLocation(scope);
    std::lock_guard lock(mutex_);
    if (scope != Scope::kCurrentUser)
        settings_->SetUpdateVersion(
            std::max(settings_->GetUpdateVersion(), ReadUpdateVersion(location)));
    if (!settings_->SaveToLocation(location))
        return false;
    settings_->SetLocation(location);
    settings_->SetIsDefault(scope == Scope::kDefaults);
    switch (scope) {
        case Scope::kCurrentUser:
            SignalSettingsRefresh(kRefreshService);
            SignalSettingsRefresh(kRefreshMonitor);
            break;
        case Scope::kSystemUser:
            SignalSettingsRefresh(kRefreshService, platform::kSystemUserName);
            break;
        case Scope::kDefaults:
            // Every user who has no settings of their own reads the defaults.
            SignalSettingsRefresh(kRefreshService, kServiceWideRefreshUser);
            break;
    }
    return true;
}

bool WorkingCopy::ResetCurrentUserToDefaults() {
    if (!DeleteUserSettingsKey(CurrentUserSettingsLocation()))
        return false;
    if (auto profile = platform::ProfileFolder(platform::ThreadEffectiveUid()))
        platform::RemoveFile(UserSettingsFile(*profile));
    SignalSettingsRefresh(kRefreshService);
    SignalSettingsRefresh(kRefreshMonitor);
    return true;
}

}  // namespace stellcon
