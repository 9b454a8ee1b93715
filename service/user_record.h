#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/refresh_watcher.h"

// What every context of one user shares, made with the user's first context and gone with the
// last: the account's facts, looked up once rather than for each session and each request, and
// one watch on the user's "service" refresh event for all of the user's sessions.
namespace service {

// A user's groups are read again once they are this old, so that a change of membership
// reaches the work done on the user's behalf without a group look-up per request (one costs
// as much as the rest of a cached check where the group database has several sources).
inline constexpr auto kGroupsRecheckInterval = std::chrono::seconds(30);

class UserRecord {
  public:
    // The record of "SYSTEM" or of the account "HOST\login" names, watching the user's refresh
    // event with `watcher`; none for a name without an account, or one that names root other
    // than as "SYSTEM". A user's profile folder is the one recorded for the account (the
    // system profile folder for "SYSTEM").
    static std::shared_ptr<UserRecord> Make(std::u16string_view user,
                                            const std::shared_ptr<RefreshWatcher>& watcher);
    UserRecord(const UserRecord&) = delete;
    UserRecord& operator=(const UserRecord&) = delete;

    uid_t uid() const { return uid_; }
    // The account's primary group.
    gid_t gid() const { return gid_; }
    const std::filesystem::path& profile() const { return profile_; }

    // The groups of a thread acting as the user with primary group `gid`: kept for the
    // account's own primary group, looked up for any other.
    std::vector<gid_t> GroupsFor(gid_t gid);

    // Moves each time the user announces a change of their settings.
    uint64_t reload_generation() const { return reload_generation_.load(); }

  private:
    UserRecord(uid_t uid, gid_t gid, std::filesystem::path profile)
        : uid_(uid), gid_(gid), profile_(std::move(profile)) {}

    const uid_t uid_;
    const gid_t gid_;
    const std::filesystem::path profile_;

    std::mutex groups_mutex_;
    std::vector<gid_t> groups_;  // empty until first read
    std::chrono::steady_clock::time_point groups_read_{};
    bool groups_rereading_ = false;

    std::atomic<uint64_t> reload_generation_{0};
    // Last: unregistered first, so no callback runs while the rest goes.
    RefreshWatcher::Registration refresh_registration_;
};

}  // namespace service
