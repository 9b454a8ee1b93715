#pragma once

#include <sys/types.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win_error.h"

namespace platform {

// Switches the calling thread, and only it, to a user's uid, gid and supplementary groups. When
// it goes, the thread returns to the identity of the impersonation it was nested in, or else to
// the process's own identity (what the process had when it started), never to whatever the
// thread happened to carry. Other threads of the process keep theirs. A failed switch leaves the
// thread as it was; check ok() before acting for the user.
class Impersonation {
  public:
    // Looks the user's supplementary groups up.
    Impersonation(uid_t uid, gid_t gid);
    // With the groups already known (GroupsOf): no look-up at all.
    Impersonation(uid_t uid, gid_t gid, std::vector<gid_t> groups);
    // Looks the user's primary group up in the passwd database.
    explicit Impersonation(uid_t uid);
    ~Impersonation();
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;

    bool ok() const { return ok_; }
    ErrorCode error() const { return error_; }

  private:
    friend class ProcessIdentityScope;
    friend bool AssertProcessIdentity();
    void Switch();
    // Back to `outer`'s user, or to the process's own identity without one; ends the process
    // when the thread cannot get there.
    static void ReturnTo(const Impersonation* outer);
    bool ok_ = false;
    ErrorCode error_ = kErrorSuccess;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
    Impersonation* outer_ = nullptr;  // the thread's impersonation this one is nested in
};

// While it lives the calling thread carries the process's own identity, even inside an
// impersonation; then it goes back to acting for that impersonation's user. For what must never
// be done as a user, such as making a thread (a thread starts with its maker's identity).
class ProcessIdentityScope {
  public:
    ProcessIdentityScope();
    ~ProcessIdentityScope();
    ProcessIdentityScope(const ProcessIdentityScope&) = delete;
    ProcessIdentityScope& operator=(const ProcessIdentityScope&) = delete;

  private:
    Impersonation* paused_;
};

// A thread that starts with the process's own identity whoever its maker acts for. Throws as
// std::thread does when no thread can be made.
template <class Function, class... Args>
std::thread StartThread(Function&& function, Args&&... args) {
    ProcessIdentityScope as_process;
    return std::thread(std::forward<Function>(function), std::forward<Args>(args)...);
}

// Puts the calling thread back to the process's own identity when it carries another that no
// impersonation of its own accounts for; false when it had to (it was carrying someone else's).
// For a thread about to serve a request.
bool AssertProcessIdentity();

}  // namespace platform
