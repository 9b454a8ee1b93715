#include "console/libstellcon/working_copy.h"

#include <algorithm>

#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "console/libstellcon/load_errors.h"
#include "platform/files/remove_file.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"

namespace stellcon {
namespace {

// Acts as the current user's account while it lives, when that is not the caller.
class AsCurrentUser {
  public:
    explicit AsCurrentUser(std::optional<uid_t> user) {
        if (user)
            as_.emplace(*user);
    }
    bool ok() const { return !as_ || as_->ok(); }

  private:
    std::optional<platform::Impersonation> as_;
};

}  // namespace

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

CurrentUser FindCurrentUser() {
    if (platform::ThreadEffectiveUid() != platform::kSystemUid)
        return {};
    const std::optional<uid_t> invoking = platform::InvokingUser();
    return CurrentUser{invoking.has_value(), invoking};
}

WorkingCopy& WorkingCopy::Instance() {
    static WorkingCopy copy;
    return copy;
}

StoredScope LoadScope(Scope scope) {
    StoredScope stored;
    settings::LoadResult result;
    switch (scope) {
        case Scope::kCurrentUser: {
            const CurrentUser current = FindCurrentUser();
            if (!current.exists) {
                stored.error = NoUserSettingsOfRootText();
                return stored;
            }
            stored.user = current.act_as;
            const uid_t uid = stored.user.value_or(platform::ThreadEffectiveUid());
            const auto profile = platform::ProfileFolder(uid);
            stored.settings = settings::LoadUserSettings(profile.value_or(std::filesystem::path()),
                                                         settings::CurrentUserSettingsLocation(),
                                                         stored.user, &result);
            break;
        }
        case Scope::kSystemUser:
            stored.settings = settings::LoadSystemSettings(&result);
            break;
        case Scope::kDefaults:
            stored.settings = settings::LoadDefaultSettings(nullptr, &result);
            break;
    }
    if (result.Unreadable() || stored.settings == nullptr) {
        stored.settings.reset();
        stored.error = LoadErrorText(result);
    }
    return stored;
}

bool WorkingCopy::Load(Scope scope) {
    StoredScope stored = LoadScope(scope);
    std::lock_guard lock(mutex_);
    if (stored.settings == nullptr) {
        load_error_ = std::move(stored.error);
        return false;
    }
    settings_ = std::move(stored.settings);
    held_ = scope;
    held_user_ = stored.user;
    load_error_.clear();
    return true;
}

std::u16string WorkingCopy::LoadError() const {
    std::lock_guard lock(mutex_);
    return load_error_;
}

std::optional<uid_t> WorkingCopy::FolderUser() const {
    std::lock_guard lock(mutex_);
    return held_user_;
}

bool WorkingCopy::Save(Scope scope) {
    const std::u16string location = ScopeLocation(scope);
    std::lock_guard lock(mutex_);
    if (held_ != scope)
        return false;
    AsCurrentUser acting(held_user_);
    if (!acting.ok())
        return false;
    if (scope != Scope::kCurrentUser)
        settings_->SetUpdateVersion(
            std::max(settings_->GetUpdateVersion(), settings::ReadUpdateVersion(location)));
    if (!settings_->SaveToLocation(location))
        return false;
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
    const CurrentUser current = FindCurrentUser();
    if (!current.exists)
        return false;
    AsCurrentUser acting(current.act_as);
    if (!acting.ok())
        return false;
    if (!settings::DeleteUserSettingsKey(settings::CurrentUserSettingsLocation()))
        return false;
    if (auto profile = platform::ProfileFolder(platform::ThreadEffectiveUid()))
        platform::RemoveFile(settings::UserSettingsFile(*profile));
    settings::SignalSettingsRefresh(settings::kRefreshService);
    settings::SignalSettingsRefresh(settings::kRefreshMonitor);
    return true;
}

}  // namespace stellcon
