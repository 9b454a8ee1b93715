#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/win_error.h"

namespace platform {

// Switches the calling thread, and only it, to a user's uid, gid and supplementary groups, and
// restores the thread's own identity when it goes. Other threads of the process keep theirs.
// A failed switch leaves the thread as it was; check ok() before acting for the user.
class Impersonation {
  public:
    // Looks the user's supplementary groups up.
    Impersonation(uid_t uid, gid_t gid);
    // With the groups already known (GroupsOf): no look-up at all.
    Impersonation(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
    // Looks the user's primary group up in the passwd database.
    explicit Impersonation(uid_t uid);
    ~Impersonation();
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;

    bool ok() const { return ok_; }
    ErrorCode error() const { return error_; }

  private:
    void Switch(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
    bool ok_ = false;
    ErrorCode error_ = kErrorSuccess;
    uid_t saved_uid_;
    gid_t saved_gid_;
    std::vector<gid_t> saved_groups_;
};

}  // namespace platform
