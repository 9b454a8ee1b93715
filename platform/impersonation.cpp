#include "platform/impersonation.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/identity.h"

// glibc's set*id wrappers change every thread of the process (they broadcast the change); the raw
// system calls change the calling thread only, which is what a per-request switch needs.
namespace platform {
namespace {

long RawSetGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.data());
}
long RawSetEuid(uid_t uid) {
    return syscall(SYS_setresuid, -1, uid, -1);
}
long RawSetEgid(gid_t gid) {
    return syscall(SYS_setresgid, -1, gid, -1);
}

std::vector<gid_t> ThreadGroups() {
    long n = syscall(SYS_getgroups, 0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        n = syscall(SYS_getgroups, groups.size(), groups.data());
        groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return groups;
}

std::vector<gid_t> GroupsOfUid(uid_t uid, gid_t gid) {
    auto account = AccountByUid(uid);
    return account ? GroupsOf(*account, gid) : std::vector<gid_t>{gid};
}

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// What the process had when it started, taken while the program loads, on the thread that loads
// it, before any thread can act for anyone.
const Identity& ProcessIdentity() {
    static const Identity identity{ThreadEffectiveUid(), ThreadEffectiveGid(), ThreadGroups()};
    return identity;
}
[[maybe_unused]] const Identity& taken_at_load = ProcessIdentity();

// The innermost impersonation of the calling thread.
thread_local Impersonation* tl_current = nullptr;

// A thread that cannot get its own identity back must not run another instruction for anyone.
[[noreturn]] void FatalRestore() {
    std::fputs("stellwick: cannot restore the thread's identity after impersonation\n", stderr);
    std::abort();
}

// Groups and gid need an effective root: the switch goes through it. False when the thread could
// not get root, and so changed nothing.
bool BecomeRoot() {
    return ThreadEffectiveUid() == 0 || RawSetEuid(0) == 0;
}

bool SetThreadIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    return BecomeRoot() && RawSetGroups(groups) == 0 && RawSetEgid(gid) == 0 &&
           (uid == 0 || RawSetEuid(uid) == 0);
}

// Whether the calling thread carries exactly `identity`; no allocation for a usual group count.
bool Carries(const Identity& identity) {
    if (ThreadEffectiveUid() != identity.uid || ThreadEffectiveGid() != identity.gid)
        return false;
    constexpr size_t kUsualGroups = 64;
    gid_t groups[kUsualGroups];
    const long n = syscall(SYS_getgroups, kUsualGroups, groups);
    if (n < 0)
        return ThreadGroups() == identity.groups;
    return std::equal(groups, groups + n, identity.groups.begin(), identity.groups.end());
}

}  // namespace

void Impersonation::ReturnTo(const Impersonation* outer) {
    const bool back = outer != nullptr
                          ? SetThreadIdentity(outer->uid_, outer->gid_, outer->groups_)
                          : SetThreadIdentity(ProcessIdentity().uid, ProcessIdentity().gid,
                                              ProcessIdentity().groups);
    if (!back)
        FatalRestore();
}

Impersonation::Impersonation(uid_t uid, gid_t gid)
    : uid_(uid), gid_(gid), groups_(GroupsOfUid(uid, gid)) {
    Switch();
}

Impersonation::Impersonation(uid_t uid, gid_t gid, std::vector<gid_t> groups)
    : uid_(uid), gid_(gid), groups_(std::move(groups)) {
    Switch();
}

Impersonation::Impersonation(uid_t uid) : uid_(uid) {
    auto account = AccountByUid(uid);
    if (!account) {
        error_ = kErrorNoneMapped;
        return;
    }
    gid_ = account->gid;
    groups_ = GroupsOf(*account, gid_);
    Switch();
}

void Impersonation::Switch() {
    if (!BecomeRoot()) {
        error_ = kErrorCannotImpersonate;
        return;
    }
    if (!SetThreadIdentity(uid_, gid_, groups_)) {
        error_ = FromErrno(errno);
        if (error_ == kErrorSuccess)
            error_ = kErrorCannotImpersonate;
        ReturnTo(tl_current);
        return;
    }
    outer_ = tl_current;
    tl_current = this;
    ok_ = true;
}

Impersonation::~Impersonation() {
    if (!ok_)
        return;
    tl_current = outer_;
    ReturnTo(outer_);
}

ProcessIdentityScope::ProcessIdentityScope() : paused_(tl_current) {
    if (paused_ != nullptr)
        Impersonation::ReturnTo(nullptr);
}

ProcessIdentityScope::~ProcessIdentityScope() {
    if (paused_ != nullptr)
        Impersonation::ReturnTo(paused_);
}

bool AssertProcessIdentity() {
    if (tl_current != nullptr || Carries(ProcessIdentity()))
        return true;
    Impersonation::ReturnTo(nullptr);
    return false;
}

}  // namespace platform
