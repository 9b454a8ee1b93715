/*
 * Finds where one user's settings live, loads them into a shared read-only snapshot and reloads
 * that snapshot when it goes stale, all under settings_mutex_. ResolveLocationLocked picks the
 * system location for the system user. Otherwise it takes the user's key under an already attached
 * hive, or attaches the hive first and records its name in loaded_hive_. ReloadLocked resolves and
 * then loads, falling back to defaults when no location is found. AdoptSettingsOf copies another
 * context's state, taking a hive attachment of its own.
 */
#include "common/settings/user_settings_context.h"

#include "common/settings/settings_locations.h"
#include "common/settings/settings_log.h"
#include "platform/identity.h"
#include "platform/registry/user_hives.h"

namespace settings {

bool UserSettingsContext::IsSystem() const {
    return UserName() == platform::kSystemUserName;
}

platform::ErrorCode UserSettingsContext::ResolveSettingsLocation() {
    std::lock_guard lock(settings_mutex_);
    return ResolveLocationLocked();
}

platform::ErrorCode UserSettingsContext::ResolveLocationLocked() {
    // A location once set is kept, so later calls succeed without looking up the account or
    // touching the hive.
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
    // The hive is already reachable under the SID and belongs to this account, so it is used
    // without attaching, and loaded_hive_ stays empty.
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
    ReloadLocked();
}

void UserSettingsContext::ReloadLocked() {
    platform::ErrorCode error = ResolveLocationLocked();
    // With no location, the defaults built from the profile folder stand in, and location_ stays
    // empty so the next reload tries to resolve it again.
    if (error != platform::kErrorSuccess) {
        LogSettingsLocationFailure(UserName(), error);
        settings_ = std::make_shared<const SettingsSnapshot>(
            LoadDefaultsForUser(ProfileFolder())->Snapshot());
        return;
    }
    // Only this context's reference is dropped; snapshots already handed out by TakeSnapshot live
    // on through their own shared_ptr.
    settings_.reset();
    LoadResult result;
    std::unique_ptr<Settings> loaded;
    if (IsSystem()) {
        loaded = LoadSystemSettings(&result);
    } else {
        auto account = platform::AccountByUserName(UserName());
        loaded =
            LoadUserSettings(ProfileFolder(), location_,
                             account ? std::optional<uid_t>(account->uid) : std::nullopt, &result);
    }
    settings_ = std::make_shared<const SettingsSnapshot>(loaded->Snapshot());
    // The user's own settings are stored but were not read: the defaults stand in for them.
    if (result.Unreadable()) {
        // A read that failed without an error code is logged as kErrorNotSupported.
        LogSettingsLocationFailure(UserName(), result.error != platform::kErrorSuccess
                                                   ? result.error
                                                   : platform::kErrorNotSupported);
    }
}

bool UserSettingsContext::AdoptSettingsOf(const UserSettingsContext& same_user) {
    std::shared_ptr<const SettingsSnapshot> settings;
    std::u16string location;
    std::optional<std::u16string> hive;
    {
        std::lock_guard lock(same_user.settings_mutex_);
        if (!same_user.settings_ || same_user.location_.empty())
            return false;
        settings = same_user.settings_;
        location = same_user.location_;
        hive = same_user.loaded_hive_;
    }
    // Each context that reads the user's hive holds an attachment of its own: the hive stays
    // reachable after the context that attached it first has gone.
    if (hive) {
        // The uid is looked up again from the hive name; if it cannot be resolved or attaching
        // fails, this context is left unchanged.
        const auto uid = platform::registry::ResolveUsersName(*hive);
        if (!uid || platform::registry::AttachUserHive(*hive, *uid) != platform::kErrorSuccess)
            return false;
    }
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(settings);
    location_ = std::move(location);
    loaded_hive_ = std::move(hive);
    return true;
}

void UserSettingsContext::RefreshSettingsIfStale() {
    std::lock_guard lock(settings_mutex_);
    if (!settings_) {
        ReloadLocked();
        return;
    }
    int32_t stored =
        ReadUpdateVersion(IsSystem() ? SystemSettingsLocation() : DefaultSettingsLocation());
    // Because || stops at the first true, a request is consumed only when the versions do not
    // already force a reload: a stored 5 against a snapshot's 4 reloads without consuming it.
    if (stored > settings_->GetUpdateVersion() || ConsumeReloadRequest(settings_->GetLocation()))
        ReloadLocked();
}

std::shared_ptr<const SettingsSnapshot> UserSettingsContext::TakeSnapshot() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

std::optional<std::u16string> UserSettingsContext::LoadedHiveName() const {
    std::lock_guard lock(settings_mutex_);
    return loaded_hive_;
}

std::u16string UserSettingsContext::SettingsLocation() const {
    std::lock_guard lock(settings_mutex_);
    return location_;
}

}  // namespace settings
