/*
 * Tests the cross-process parts of the settings code: the named refresh events that ask other
 * processes to reload, and the named write lock that guards one settings location while it is
 * saved or loaded. Several tests start the helper tool as a second process and read its stdout for
 * markers such as "held", "waiting" and "woken". Only after a marker appears does the test act, so
 * the peer is known to be in that state first. Lock and event names are derived from a location or
 * a user, so several spellings of one key must lead to the same object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "common/settings/settings.h"
#include "common/settings/settings_refresh.h"
#include "common/settings/settings_write_lock.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/objects/named_objects.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;

// Upper bound for every wait on a peer process: its first marker, its later output and its exit. A
// stuck peer then fails the test instead of hanging it.
constexpr auto kPeerStartLimit = 30s;

// Command that starts the helper tool, passed as the first argument of each child process.
std::string Helper() {
    return stwtest::BuildTool("tests/common/settings/settings_test_helper");
}

// Registry location of a user's settings key under HKUS, named by the user's SID text, so a test
// can address another user's key without impersonating that user.
std::u16string UserKey(uid_t uid) {
    return u"HKUS\\" + platform::SidText(uid) + u"\\Software\\Tallowmere\\Quorvane\\Settings";
}

// Worked examples of the format: the backslash in DOMAIN\\joe becomes a dot, and the kind goes in
// before -refresh-settings, all under Global. An empty user or an empty kind yields no name, which
// the result reports as false.
TEST(SettingsRefresh, EventNames) {
    EXPECT_EQ(settings::MakeRefreshEventName(u"DOMAIN\\joe", settings::kRefreshMonitor),
              u"Global\\DOMAIN.joe-monitor-refresh-settings");
    EXPECT_EQ(settings::MakeRefreshEventName(settings::kServiceWideRefreshUser,
                                             settings::kRefreshService),
              u"Global\\DefaultUser-service-refresh-settings");
    EXPECT_FALSE(settings::MakeRefreshEventName(u"", settings::kRefreshService));
    EXPECT_FALSE(settings::MakeRefreshEventName(u"DOMAIN\\joe", u""));
}

// The helper creates the current user's monitor event and waits on it, and the signal goes out
// only after "waiting" appears. Signalling earlier would find no event to open, as the next test
// shows.
TEST(SettingsRefresh, SignalWakesAWaiterInAnotherProcess) {
    stwtest::TempRoot root;
    const std::u16string user = platform::UserName(platform::ThreadEffectiveUid());
    // Dereferenced without a check because a non-empty user and kind yield a name, as EventNames
    // shows.
    std::u16string name = *settings::MakeRefreshEventName(user, settings::kRefreshMonitor);
    stwtest::ChildProcess waiter;
    ASSERT_TRUE(waiter.Start({Helper(), "wait-event", platform::Utf16ToUtf8(name)}));
    ASSERT_TRUE(waiter.WaitForOutput("waiting", kPeerStartLimit)) << waiter.output();
    EXPECT_TRUE(settings::SignalSettingsRefresh(settings::kRefreshMonitor, user));
    EXPECT_TRUE(waiter.WaitForOutput("woken", kPeerStartLimit)) << waiter.output();
    // Exit code 0 means the helper's wait returned the signalled state and not an error.
    EXPECT_EQ(waiter.Wait(kPeerStartLimit), 0);
}

// Signalling opens an existing event and does not create one, so with no waiter it fails. The Open
// as the system user then proves that no event of that name was left behind.
TEST(SettingsRefresh, SignallingAnEventNobodyHoldsFailsAndCreatesNothing) {
    stwtest::TempRoot root;
    EXPECT_FALSE(settings::SignalSettingsRefresh(settings::kRefreshService, u"HOST\\nobody"));
    platform::ErrorCode error = platform::kErrorSuccess;
    auto name = settings::MakeRefreshEventName(u"HOST\\nobody", settings::kRefreshService);
    EXPECT_EQ(platform::NamedEvent::Open(*name, platform::kSystemUid, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
}

// A holder that dies leaves the lock abandoned; the next load takes it and goes on.
TEST(SettingsWriteLock, KilledHolderDoesNotBlockTheNextLoad) {
    STWK_REQUIRE_ROOT();
    stwtest::TempRoot root;
    std::u16string location = (root / "s.cfg").u16string();
    settings::Settings saved;
    saved.SetMaxCacheLife(77);
    // 77 differs from the default MaxCacheLife of 60, so reading 77 back proves that the file was
    // really loaded.
    ASSERT_TRUE(saved.SaveToLocation(location));

    stwtest::ChildProcess holder;
    ASSERT_TRUE(holder.Start({Helper(), "hold-lock", platform::Utf16ToUtf8(location)}));
    // Waiting for "held" makes sure the child owns the lock before the probe below, which would
    // otherwise race the child's start.
    ASSERT_TRUE(holder.WaitForOutput("held", kPeerStartLimit)) << holder.output();
    auto target = settings::MakeSettingsWriteLockTarget(location);
    ASSERT_TRUE(target);
    platform::ErrorCode error = platform::kErrorSuccess;
    // Opens the same named mutex the helper holds, using the name and owning user that the target
    // computes from the location.
    auto probe = platform::NamedMutex::Open(target->name, target->user, &error);
    ASSERT_NE(probe, nullptr);
    // A zero-timeout wait that times out shows another process really owns the lock, so the load
    // below runs against a held lock.
    EXPECT_EQ(probe->Wait(0), platform::kWaitTimeout);
    probe.reset();

    // The helper is killed without releasing the lock, so the mutex is abandoned. The load must
    // still succeed and return the saved 77.
    holder.Kill();
    settings::Settings loaded;
    EXPECT_TRUE(loaded.LoadFromLocation(location));
    EXPECT_EQ(loaded.GetMaxCacheLife(), 77u);
}

// One lock per key, however the location spells it.
TEST(SettingsWriteLock, OneNamePerKey) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    // The second spelling differs from the first only in the letter case of three path parts, so
    // the derived names must ignore case.
    auto machine =
        settings::MakeSettingsWriteLockTarget(u"HKLM\\Software\\Tallowmere\\Quorvane\\X");
    auto machine_case =
        settings::MakeSettingsWriteLockTarget(u"HKLM\\SOFTWARE\\tallowmere\\Quorvane\\x");
    ASSERT_TRUE(machine && machine_case);
    EXPECT_EQ(machine->name, machine_case->name);
    // Machine keys get a service-scope object, unlike the user-scope objects for user keys below.
    EXPECT_EQ(machine->scope, platform::ObjectScope::Service);

    // Alice's key is spelled three ways: by SID, by login name under HKUS, and as HKCU while
    // impersonating her. All three must give one lock name.
    auto by_sid = settings::MakeSettingsWriteLockTarget(UserKey(alice.uid));
    auto by_name =
        settings::MakeSettingsWriteLockTarget(u"HKUS\\" + platform::Utf8ToUtf16(alice.login) +
                                              u"\\Software\\Tallowmere\\Quorvane\\Settings");
    std::optional<settings::SettingsWriteLockTarget> by_hkcu;
    {
        // HKCU is resolved from the thread's effective user, so the target has to be made inside
        // the impersonation. The block scope ends it before the checks.
        platform::Impersonation as_alice(alice.uid, alice.gid);
        ASSERT_TRUE(as_alice.ok());
        by_hkcu = settings::MakeSettingsWriteLockTarget(
            u"HKCU\\Software\\Tallowmere\\Quorvane\\Settings");
    }
    ASSERT_TRUE(by_sid && by_name && by_hkcu);
    EXPECT_EQ(by_sid->name, by_hkcu->name);
    EXPECT_EQ(by_sid->name, by_name->name);
    EXPECT_EQ(by_sid->scope, platform::ObjectScope::User);
    // The owning user recorded in the target is alice's uid, the user the lock is opened as.
    EXPECT_EQ(by_sid->user, alice.uid);
    // Root's key (uid 0) must give a different name, which shows the name depends on the user.
    EXPECT_NE(by_sid->name, settings::MakeSettingsWriteLockTarget(UserKey(0))->name);
}

// One row of the rights table: whose key is locked, which user runs the helper, and the single
// line the helper must print.
struct LockCase {
    const char* name;
    bool machine;        // the machine's key, else alice's
    bool as_alice;       // else as bob
    const char* answer;  // what the helper says
};

// Parameterised fixture that runs the same try-lock check for each LockCase row.
class SettingsWriteLockRights : public testing::TestWithParam<LockCase> {};

// Machine locks belong to root, a user's locks to that user: nobody else can hold them.
TEST_P(SettingsWriteLockRights, OnlyTheOwnerAndRootTakeALock) {
    // Needs root to run the helper as another account, and both fixed test accounts to exist.
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::TempRoot root;
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    const LockCase& c = GetParam();
    std::u16string location =
        c.machine ? u"HKLM\\Software\\Tallowmere\\Quorvane\\DefaultSettings" : UserKey(alice.uid);
    // The helper runs try-lock as the chosen user. Its answer is compared with a trailing newline
    // because the helper ends every line with one.
    auto result = stwtest::RunCommand({Helper(), "try-lock", platform::Utf16ToUtf8(location)},
                                      c.as_alice ? alice.as() : bob.as());
    EXPECT_EQ(result.out, std::string(c.answer) + "\n") << result.err;
}

// Alice on her own key holds the lock. Bob on alice's key gets no lock object at all. Bob on the
// machine key gets an object that holds nothing.
INSTANTIATE_TEST_SUITE_P(Rights, SettingsWriteLockRights,
                         testing::Values(LockCase{"own_key", false, true, "held"},
                                         // Bob can neither make nor hold alice's lock.
                                         LockCase{"another_users_key", false, false, "refused"},
                                         LockCase{"machine_key", true, false, "not held"}),
                         [](const testing::TestParamInfo<LockCase>& p) {
                             // The row's name becomes the suffix of the generated test name.
                             return std::string(p.param.name);
                         });

// A user who keeps his own lock makes root (loading for him) give up in bounded time; nobody
// else is held up.
TEST(SettingsWriteLock, RootGivesUpOnALockTheUserKeeps) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::ChildProcess holder;
    ASSERT_TRUE(holder.Start({Helper(), "hold-lock", platform::Utf16ToUtf8(UserKey(alice.uid))},
                             alice.as()));
    ASSERT_TRUE(holder.WaitForOutput("held", kPeerStartLimit)) << holder.output();
    // Acquire runs on its own thread, so a hang shows up as a timeout instead of blocking the
    // whole test.
    auto load = std::async(std::launch::async, [&] {
        return settings::SettingsWriteLock::Acquire(UserKey(alice.uid));
    });
    // Acquire must return within the peer limit even though alice holds her lock.
    ASSERT_EQ(load.wait_for(kPeerStartLimit), std::future_status::ready) << "root hung";
    // Null means root gave up on alice's key instead of waiting for it.
    EXPECT_EQ(load.get(), nullptr);
    // A lock on a different key is not affected by alice's hold.
    auto machine = settings::SettingsWriteLock::Acquire(u"HKLM\\Software\\Tallowmere\\Quorvane\\X");
    ASSERT_TRUE(machine);
    EXPECT_TRUE(machine->held());
    // Once the holder is dead the lock can be taken again, and root obtains and holds it.
    holder.Kill();
    auto after = settings::SettingsWriteLock::Acquire(UserKey(alice.uid));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->held());
}

}  // namespace
