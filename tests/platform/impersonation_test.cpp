/*
 * Runs as root with test accounts to check that an Impersonation changes only the calling thread's
 * effective identity, that nested switches restore the outer user, and that groups given with the
 * switch become the thread's groups exactly. One test covers threads created while their maker
 * impersonates: StartThread begins as uid 0, a plain thread is back at uid 0 after its own
 * impersonation, and AssertProcessIdentity on a plain thread returns false yet leaves it as uid 0.
 * The effective uid is read per thread through ThreadEffectiveUid, and groups through the
 * getgroups system call. An unknown uid fails with kErrorNoneMapped and leaves the effective uid
 * as it was.
 */
#include "platform/impersonation.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/identity.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

TEST(Impersonation, OnlyTheCallingThreadChanges) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    const auto home = stwtest::PrepareHomeUnderRoot(alice);

    // The phase handshake runs from 0 (start) to 1 (the main thread has switched) to 2 (the other
    // thread has read its uid), so that the read happens while the impersonation is active.
    std::atomic<int> phase{0};
    // 12345 is a sentinel that is not 0, so an other thread that never stored a value cannot pass
    // the check.
    std::atomic<uid_t> other_uid{12345};
    std::thread other([&] {
        while (phase.load() != 1)
            std::this_thread::yield();
        other_uid = platform::ThreadEffectiveUid();
        phase = 2;
    });
    {
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok()) << as_alice.error();
        EXPECT_EQ(platform::ThreadEffectiveUid(), alice.uid);
        phase = 1;
        // The main thread stays impersonated until the other thread has read its own uid.
        while (phase.load() != 2)
            std::this_thread::yield();

        // Created as the user; and the user's own rights apply, not root's.
        int fd = open((home / "made-by-alice").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        // /etc/shadow is root-only, so failing to open it here shows that the user's rights apply.
        EXPECT_LT(open("/etc/shadow", O_RDONLY), 0);
    }
    other.join();
    EXPECT_EQ(other_uid.load(), 0u) << "another thread lost root while one impersonated";
    // Leaving the block restored uid 0 on the main thread.
    EXPECT_EQ(platform::ThreadEffectiveUid(), 0u);
    struct stat st {};
    ASSERT_EQ(stat((home / "made-by-alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_EQ(st.st_gid, alice.gid);
    // Back to root: root-only files open again.
    int fd = open("/etc/shadow", O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
}

// A thread made by one that acts for a user starts with that user's identity in the kernel.
// Through StartThread it starts as the process; a plain one that came out tainted returns to the
// process's identity after its own impersonation, and once told to assert it.
TEST(Impersonation, ThreadsComeBackToTheProcessIdentityNotToWhatTheyCarried) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    uid_t started_as = 12345, after_own = 12345, after_assert = 12345;
    // This starts as true, so the later check passes only if AssertProcessIdentity ran and
    // returned false.
    bool asserted = true;
    {
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok());
        // Joining at once guarantees that started_as is written before the checks below.
        platform::StartThread([&] { started_as = platform::ThreadEffectiveUid(); }).join();
        EXPECT_EQ(platform::ThreadEffectiveUid(), alice.uid) << "the maker still acts for her";
        // This is a plain std::thread created while the maker acts for alice, and it does its own
        // switch to bob.
        std::thread tainted([&] {
            {
                platform::Impersonation as_bob(bob.uid);
                EXPECT_TRUE(as_bob.ok());
            }
            after_own = platform::ThreadEffectiveUid();
        });
        tainted.join();
        // A second plain thread is created while the maker is still alice; its only call is
        // AssertProcessIdentity.
        std::thread([&] {
            asserted = platform::AssertProcessIdentity();
            after_assert = platform::ThreadEffectiveUid();
        }).join();
    }
    EXPECT_EQ(started_as, 0u);
    EXPECT_EQ(after_own, 0u);
    EXPECT_FALSE(asserted) << "the tainted thread was not the process";
    EXPECT_EQ(after_assert, 0u);
    // The main thread, after its own impersonation ended, is the process identity, so the call
    // returns true.
    EXPECT_TRUE(platform::AssertProcessIdentity());
}

TEST(Impersonation, NestedSwitchRestoresTheOuterUser) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    platform::Impersonation outer(alice.uid);
    ASSERT_TRUE(outer.ok());
    {
        platform::Impersonation inner(bob.uid);
        ASSERT_TRUE(inner.ok());
        EXPECT_EQ(platform::ThreadEffectiveUid(), bob.uid);
    }
    EXPECT_EQ(platform::ThreadEffectiveUid(), alice.uid);
}

std::vector<gid_t> ThreadGroups() {
    // The system call is made directly, first with a size of 0 to learn the count and then again
    // to fill a vector of that size.
    std::vector<gid_t> groups(static_cast<size_t>(syscall(SYS_getgroups, 0, nullptr)));
    syscall(SYS_getgroups, groups.size(), groups.data());
    return groups;
}

// Groups given with the switch are the thread's groups, with no look-up of its own; the
// thread's own come back afterwards.
TEST(Impersonation, GivenGroupsAreExactlyTheThreadsGroups) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(admin, stwtest::kUserAdmin);
    // The test needs a "sudo" group, and it expects the admin account's full group list to include
    // it.
    const group* sudo = getgrnam("sudo");
    ASSERT_NE(sudo, nullptr);
    const gid_t sudo_gid = sudo->gr_gid;
    const auto account = platform::AccountByUid(admin.uid);
    ASSERT_TRUE(account);
    const std::vector<gid_t> own = ThreadGroups();
    {
        // GroupsOf builds the list from the account's entry with admin.gid as the primary group.
        platform::Impersonation full(admin.uid, admin.gid, platform::GroupsOf(*account, admin.gid));
        ASSERT_TRUE(full.ok());
        const auto groups = ThreadGroups();
        EXPECT_NE(std::find(groups.begin(), groups.end(), sudo_gid), groups.end());
        EXPECT_NE(std::find(groups.begin(), groups.end(), admin.gid), groups.end());
    }
    {
        // A list holding only the primary group leaves the thread with exactly that one group,
        // with no look-up of supplementary groups.
        platform::Impersonation bare(admin.uid, admin.gid, {admin.gid});
        ASSERT_TRUE(bare.ok());
        EXPECT_EQ(ThreadGroups(), std::vector<gid_t>{admin.gid});
        EXPECT_EQ(platform::ThreadEffectiveGid(), admin.gid);
    }
    // Both switches have ended, so the thread's original group list is back unchanged.
    EXPECT_EQ(ThreadGroups(), own);
    EXPECT_EQ(platform::ThreadEffectiveUid(), 0u);
}

TEST(Impersonation, UnknownUserFailsAndChangesNothing) {
    // This uid has no account; the test needs no root because the switch fails before it changes
    // anything.
    platform::Impersonation nobody(static_cast<uid_t>(3999999));
    EXPECT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error(), platform::kErrorNoneMapped);
    // The comparison is with geteuid so that the check holds whether or not the test runs as root.
    EXPECT_EQ(platform::ThreadEffectiveUid(), geteuid());
}

}  // namespace
