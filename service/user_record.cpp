#include "service/user_record.h"

#include "common/helpers/folder_helpers.h"
#include "common/settings/settings_refresh.h"
#include "platform/identity.h"

namespace service {

std::shared_ptr<UserRecord> UserRecord::Make(std::u16string_view user,
                                             const std::shared_ptr<RefreshWatcher>& watcher) {
    std::shared_ptr<UserRecord> record;
    if (user == platform::kSystemUserName) {
        record.reset(
            new UserRecord(platform::kSystemUid, 0,
                           common::GetSystemProfileDir().value_or(std::filesystem::path())));
    } else {
        auto account = platform::AccountByUserName(user);
        if (!account || account->uid == platform::kSystemUid)
            return nullptr;
        record.reset(new UserRecord(account->uid, account->gid, account->home));
    }
    // The watcher's one thread serves every user: it only counts the announcement, and each of
    // the user's contexts reloads on its own next request.
    if (auto refresh_name = settings::MakeRefreshEventName(user, settings::kRefreshService);
        refresh_name && watcher) {
        UserRecord* self = record.get();
        record->refresh_registration_ = watcher->Watch(
            *refresh_name, record->uid_, [self] { self->reload_generation_.fetch_add(1); });
    }
    return record;
}

std::vector<gid_t> UserRecord::GroupsFor(gid_t gid) {
    const auto now = std::chrono::steady_clock::now();
    const bool own = gid == gid_;
    if (own) {
        std::lock_guard lock(groups_mutex_);
        // While one request reads them again, the others go on with the list they have.
        if (!groups_.empty() && (now < groups_read_ + kGroupsRecheckInterval || groups_rereading_))
            return groups_;
        groups_rereading_ = true;
    }
    auto account = platform::AccountByUid(uid_);
    std::vector<gid_t> groups =
        account ? platform::GroupsOf(*account, gid) : std::vector<gid_t>{gid};
    if (own) {
        std::lock_guard lock(groups_mutex_);
        groups_ = groups;
        groups_read_ = now;
        groups_rereading_ = false;
    }
    return groups;
}

}  // namespace service
