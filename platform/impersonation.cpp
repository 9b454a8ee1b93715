#include "platform/impersonation.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// A thread that cannot get its own identity back must not run another instruction for anyone.
[[noreturn]] void FatalRestore() {
    std::fputs("stellwick: cannot restore the thread's identity after impersonation\n", stderr);
    std::abort();
}

}  // namespace

Impersonation::Impersonation(uid_t uid, gid_t gid)
    : saved_uid_(ThreadEffectiveUid()),
      saved_gid_(ThreadEffectiveGid()),
      saved_groups_(ThreadGroups()) {
    Switch(uid, gid, GroupsOfUid(uid, gid));
}

Impersonation::Impersonation(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
    : saved_uid_(ThreadEffectiveUid()),
      saved_gid_(ThreadEffectiveGid()),
      saved_groups_(ThreadGroups()) {
    Switch(uid, gid, groups);
}

Impersonation::Impersonation(uid_t uid)
    : saved_uid_(ThreadEffectiveUid()),
      saved_gid_(ThreadEffectiveGid()),
      saved_groups_(ThreadGroups()) {
    auto account = AccountByUid(uid);
    if (!account) {
        error_ = kErrorNoneMapped;
        return;
    }
    Switch(uid, account->gid, GroupsOf(*account, account->gid));
}

void Impersonation::Switch(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    // Changing groups needs an effective root; a nested switch first goes back to it.
    if (saved_uid_ != 0 && RawSetEuid(0) != 0) {
        error_ = kErrorCannotImpersonate;
        return;
    }
    if (RawSetGroups(groups) != 0 || RawSetEgid(gid) != 0 || RawSetEuid(uid) != 0) {
        error_ = FromErrno(errno);
        if (error_ == kErrorSuccess)
            error_ = kErrorCannotImpersonate;
        RawSetEuid(0);
        if (RawSetGroups(saved_groups_) != 0 || RawSetEgid(saved_gid_) != 0 ||
            RawSetEuid(saved_uid_) != 0) {
            FatalRestore();
        }
        return;
    }
    ok_ = true;
}

Impersonation::~Impersonation() {
    if (!ok_)
        return;
    if (RawSetEuid(0) != 0 || RawSetGroups(saved_groups_) != 0 || RawSetEgid(saved_gid_) != 0 ||
        (saved_uid_ != 0 && RawSetEuid(saved_uid_) != 0)) {
        FatalRestore();
    }
}

}  // namespace platform
