#include "common/settings/user_settings_context.h"

#include "common/settings/settings_locations.h"
#include "common/settings/settings_log.h"
#include "platform/identity.h"
#include "platform/registry/user_hives.h"

bool UserSettingsContext::IsSystem() const {
    return UserName() == platform::kSystemUserName;
}

platform::ErrorCode UserSettingsContext::ResolveSettingsLocation() {
    std::lock_guard lock(settings_mutex_);
    if (!location_.empty())
        return platform::kErrorSuccess;
    if (IsSystem()) {
        location_ = SystemSettingsLocation();
        return platform::kErrorSuccess;
    }
    auto account = platform::AccountByUserName(UserName());
    if (!account)
        return platform::kErrorNoneMapped;
    std::u16string sid = platform::SidText(account->uid);
    if (platform::registry::ResolveUsersName(sid) == account->uid) {
        location_ = UsersSettingsLocation(sid);
        return platform::kErrorSuccess;
    }
    platform::ErrorCode error = platform::registry::AttachUserHive(sid, account->uid);
    if (error != platform::kErrorSuccess)
        return error;
    loaded_hive_ = sid;
    location_ = UsersSettingsLocation(sid);
    return platform::kErrorSuccess;
}

void UserSettingsContext::ReloadUserSettings() {
    std::lock_guard lock(settings_mutex_);
    platform::ErrorCode error = ResolveSettingsLocation();
    if (error != platform::kErrorSuccess) {
        LogSettingsLocationFailure(UserName(), error);
        settings_ = LoadDefaultsForUser(ProfileFolder());
        return;
    }
    settings_.reset();
    if (IsSystem()) {
        settings_ = LoadSystemSettings();
        return;
    }
    auto account = platform::AccountByUserName(UserName());
    settings_ = LoadUserSettings(ProfileFolder(), location_,
                                 account ? std::optional<uid_t>(account->uid) : std::nullopt);
}

void UserSettingsContext::RefreshSettingsIfStale() {
    std::lock_guard lock(settings_mutex_);
    if (!settings_) {
        ReloadUserSettings();
        return;
    }
    int32_t stored =
        ReadUpdateVersion(IsSystem() ? SystemSettingsLocation() : DefaultSettingsLocation());
    if (stored > settings_->GetUpdateVersion() || settings_->ConsumeReloadRequest())
        ReloadUserSettings();
}

std::unique_ptr<Settings> UserSettingsContext::TakeSnapshot() const {
    std::lock_guard lock(settings_mutex_);
    return settings_ ? std::make_unique<Settings>(*settings_) : nullptr;
}

std::optional<std::u16string> UserSettingsContext::LoadedHiveName() const {
    std::lock_guard lock(settings_mutex_);
    return loaded_hive_;
}

std::u16string UserSettingsContext::SettingsLocation() const {
    std::lock_guard lock(settings_mutex_);
    return location_;
}
