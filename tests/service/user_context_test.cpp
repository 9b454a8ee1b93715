/*
 * Exercises the service's cache of per-user, per-session contexts, run as root against real test
 * accounts whose homes are prepared under a temporary root. Each test acquires contexts from a
 * UserContextCache by account name and session number, then checks what the cache and its contexts
 * expose: which keys share a context, counts after handles are released, a capacity limit that
 * evicts idle contexts, the notification queue with its pickup event and mutex, and settings
 * snapshots that reload on request or on the user's refresh event. SaveMaxCacheLife writes a value
 * into the user's own settings store, so a later reload shows up through GetMaxCacheLife.
 */
#include "service/user_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "platform/identity.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using common::Notification;
using service::QueueResult;
using service::UserContextCache;

// Resolves the test user's uid to the account name that Acquire takes as its key.
std::u16string NameOf(const stwtest::TestUser& user) {
    return platform::UserName(user.uid);
}

class UserContextTest : public testing::Test {
  protected:
    // Every test acts on other accounts' homes, hives and named objects, so root is required;
    // gtest builds a new fixture per test, so each test gets its own root_.
    void SetUp() override { STWK_REQUIRE_ROOT(); }
    stwtest::TempRoot root_;
};

TEST_F(UserContextTest, OneContextPerUserAndSessionWithTheRecordedProfile) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const auto home = stwtest::PrepareHomeUnderRoot(alice);
    UserContextCache cache;
    // The third argument is the requester's profile folder; the test expects the context to report
    // the home prepared for the account instead.
    auto first = cache.Acquire(NameOf(alice), 1, u"/tmp/somewhere-else");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ProfileFolder(), home) << "the request's folder does not count";
    // The same user and session give back the same context object whatever folder is passed, while
    // session 2 gets its own, so the key is the pair.
    auto again = cache.Acquire(NameOf(alice), 1, u"/tmp/other");
    EXPECT_EQ(again.get(), first.get());
    auto other_session = cache.Acquire(NameOf(alice), 2, u"");
    ASSERT_TRUE(other_session);
    EXPECT_NE(other_session.get(), first.get());
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_TRUE(first->GetSettingsSnapshot());

    // Failed acquisitions add nothing: an unknown account and root named as HOST\root both yield
    // an empty handle, and the count stays at 2.
    EXPECT_FALSE(cache.Acquire(u"NOHOST\\nobody-such", 1, u"")) << "no account, no context";
    EXPECT_FALSE(cache.Acquire(platform::HostName() + u"\\root", 1, u""))
        << "the system account goes by SYSTEM only";
    EXPECT_EQ(cache.Count(), 2u);
}

TEST_F(UserContextTest, LeaveReleasesWithTheLastReference) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    UserContextCache cache;
    auto request = cache.Acquire(NameOf(alice), 0, u"");
    {
        auto leave = cache.Acquire(NameOf(alice), 0, u"");
        // Marking does not drop the context while another handle exists; it goes only when
        // request, the last handle, is released.
        leave->MarkReleaseWhenUnused();
    }
    EXPECT_EQ(cache.Count(), 1u) << "a request still holds it";
    request.Release();
    EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(UserContextTest, ContextsAreCappedAndTheLeastRecentlyUsedIdleOneGoes) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    // Capacity 2. Alice's session-1 handle is a temporary dropped at once, so it is the idle one
    // evicted for session 2, while bob's stays because held keeps it.
    UserContextCache cache(2);
    cache.Acquire(NameOf(alice), 1, u"");
    auto held = cache.Acquire(NameOf(bob), 1, u"");
    auto third = cache.Acquire(NameOf(alice), 2, u"");
    ASSERT_TRUE(third) << "alice's idle session-1 context made room";
    EXPECT_EQ(cache.Count(), 2u);
    // Both remaining contexts are held (held and third), so a new key cannot be admitted and
    // Acquire fails rather than evicting one in use.
    EXPECT_FALSE(cache.Acquire(NameOf(alice), 3, u"")) << "every context is in use";
    auto bob_again = cache.Acquire(NameOf(bob), 1, u"");
    EXPECT_EQ(bob_again.get(), held.get());
}

TEST_F(UserContextTest, ReleaseByHandleNeverHitsAnotherContext) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    UserContextCache cache;
    // stale keeps a reference to a context that Remove takes out of the cache. Releasing it later
    // must not count against fresh, which has the same user and session and is marked to go when
    // unused; otherwise the count would fall to 0.
    auto stale = cache.Acquire(NameOf(alice), 5, u"");
    cache.Remove(NameOf(alice), 5);
    auto fresh = cache.Acquire(NameOf(alice), 5, u"");
    fresh->MarkReleaseWhenUnused();
    stale.Release();  // the removed context's reference: must not count against the new one
    EXPECT_EQ(cache.Count(), 1u);
    // AcquireAt indexes the cache's current contexts from 0, so with one context index 1 yields
    // nothing.
    auto at = cache.AcquireAt(0);
    EXPECT_EQ(at.get(), fresh.get());
    EXPECT_FALSE(cache.AcquireAt(1));
}

TEST_F(UserContextTest, QueueKeepsTheNewestTwentyAndSetsThePickupEvent) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    UserContextCache cache;
    auto context = cache.Acquire(NameOf(alice), 3, u"");
    ASSERT_TRUE(context);
    auto pickup_name = common::MakePickupEventName(NameOf(alice), 3);
    platform::ErrorCode error = 0;
    // The event is opened as alice's uid; before anything is queued it is unsignaled, so a zero
    // wait times out.
    auto pickup = platform::NamedEvent::Open(*pickup_name, alice.uid, &error);
    ASSERT_TRUE(pickup) << error;
    EXPECT_EQ(pickup->Wait(0), platform::kWaitTimeout);
    // Ids 100 to 120 are 21 notifications. Each is reported as queued, yet the queue holds
    // kNotificationQueueLimit of them, and the oldest, 100, is the one dropped, leaving 101 to 120
    // in order.
    for (uint32_t i = 0; i < 21; ++i)
        ASSERT_EQ(context->QueueNotification(common::Notification{100 + i, 0, 0, u"t", u"n", u"d"}),
                  QueueResult::kQueued);
    EXPECT_EQ(pickup->Wait(0), platform::kWaitObject0);
    auto queue = context->PeekNotifications();
    ASSERT_EQ(queue.size(), service::kNotificationQueueLimit);
    EXPECT_EQ(queue.front().id, 101u);
    EXPECT_EQ(queue.back().id, 120u);
    // Ids not queued, such as 999, are ignored: removing 101 and 102 takes 20 down to 18.
    context->RemoveNotifications({101, 102, 999});
    EXPECT_EQ(context->PeekNotifications().size(), 18u);
}

TEST_F(UserContextTest, AMonitorHoldingTheEventMutexCostsOneNotificationNotAThread) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    UserContextCache cache;
    auto context = cache.Acquire(NameOf(alice), 4, u"");
    // The mutex name is derived from the pickup event's name; the test takes it as a monitor would
    // before anything is queued.
    auto mutex_name = common::MakeEventMutexName(*common::MakePickupEventName(NameOf(alice), 4));
    platform::ErrorCode error = 0;
    auto monitor_side = platform::NamedMutex::Open(*mutex_name, alice.uid, &error);
    ASSERT_TRUE(monitor_side);
    ASSERT_EQ(monitor_side->Wait(0), platform::kWaitObject0);
    const auto start = std::chrono::steady_clock::now();
    // The call runs on another thread, so a hang shows as a failed 30-second wait instead of a
    // stuck test; it must give up after at least 900 ms with kMutexNotHad and leave the queue
    // empty.
    auto queued = std::async(std::launch::async, [&] {
        return context->QueueNotification(common::Notification{1, 0, 0, u"t", u"n", u"d"});
    });
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(queued.get(), QueueResult::kMutexNotHad);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(context->PeekNotifications().empty());
    monitor_side->Release();
}

// Attaches the user's hive by SID text so the user's settings location can be written, then
// detaches it. ASSERT_* in a void helper returns only from the helper, so a failure here does not
// stop the caller.
void SaveMaxCacheLife(const stwtest::TestUser& user, uint32_t value) {
    const std::u16string sid = platform::SidText(user.uid);
    ASSERT_EQ(platform::registry::AttachUserHive(sid, user.uid), platform::kErrorSuccess);
    settings::Settings own;
    own.SetMaxCacheLife(value);
    ASSERT_TRUE(own.SaveToLocation(settings::UsersSettingsLocation(sid)));
    platform::registry::DetachUserHive(sid);
}

// However often a user announces a change, the context reloads at most once per interval, and
// the change announced last is the one a request sees.
TEST_F(UserContextTest, AnnouncedReloadsAreSpacedAndNoneIsLost) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    SaveMaxCacheLife(alice, 1);
    UserContextCache cache;
    auto context = cache.Acquire(NameOf(alice), 6, u"");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->GetSettingsSnapshot()->GetMaxCacheLife(), 1u);

    const auto spin = std::chrono::seconds(2);
    const auto end = std::chrono::steady_clock::now() + spin;
    int reloads = 0;
    // The counter counts request-and-read rounds; at most spin / kMinReloadInterval + 1 of them
    // may fit in two seconds, so a round with a reload pending is expected to wait out the
    // interval.
    for (; std::chrono::steady_clock::now() < end; ++reloads) {
        context->RequestSettingsReload();
        ASSERT_TRUE(context->GetSettingsSnapshot());
    }
    EXPECT_LE(reloads, spin / service::kMinReloadInterval + 1);

    SaveMaxCacheLife(alice, 2);
    // Right after the spin, a stored change followed by a request must appear in the very next
    // snapshot.
    context->RequestSettingsReload();
    EXPECT_EQ(context->GetSettingsSnapshot()->GetMaxCacheLife(), 2u) << "at once, interval or not";

    // Alice announces it herself, on her own refresh event.
    SaveMaxCacheLife(alice, 3);
    const std::string event = platform::Utf16ToUtf8(
        *settings::MakeRefreshEventName(NameOf(alice), settings::kRefreshService));
    // The tool, run as alice, sets her refresh event with no call into the context, so the loop
    // polls up to 200 times at 50 ms, about 10 s, for the value 3.
    auto set = stwtest::RunCommand({stwtest::BuildTool("tools/stwobj/stwobj"), "set", event,
                                    "--user", std::to_string(alice.uid)},
                                   alice.as());
    ASSERT_EQ(set.out, "set\n") << event << set.err;
    uint32_t seen = 0;
    for (int attempt = 0; attempt < 200 && seen != 3; ++attempt) {
        seen = context->GetSettingsSnapshot()->GetMaxCacheLife();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, 3u);
}

}  // namespace

// A user's new session takes the settings of the user's other sessions instead of loading them,
// but never ones with a reload pending, and a change stored meanwhile is seen by its first
// request like any other.
TEST_F(UserContextTest, ANewSessionTakesTheUsersSettingsButNeverStaleOnes) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    SaveMaxCacheLife(alice, 7);
    UserContextCache cache;
    auto first = cache.Acquire(NameOf(alice), 1, u"");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->GetSettingsSnapshot()->GetMaxCacheLife(), 7u);

    // A second session of the same user starts with the first session's value and the same
    // settings location.
    auto second = cache.Acquire(NameOf(alice), 2, u"");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetSettingsSnapshot()->GetMaxCacheLife(), 7u);
    EXPECT_EQ(second->SettingsLocation(), first->SettingsLocation());

    // A change announced on the user's refresh event asks every context of the user to reload.
    SaveMaxCacheLife(alice, 8);
    // Both existing contexts now have a reload pending, so the third session must load from
    // storage and see 8; second reads 8 afterwards, and the fourth, made after those reloads, gets
    // 8 too.
    first->RequestSettingsReload();
    second->RequestSettingsReload();
    auto third = cache.Acquire(NameOf(alice), 3, u"");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->GetSettingsSnapshot()->GetMaxCacheLife(), 8u)
        << "a reload was pending for the other sessions: their settings are not taken";
    EXPECT_EQ(second->GetSettingsSnapshot()->GetMaxCacheLife(), 8u);
    auto fourth = cache.Acquire(NameOf(alice), 4, u"");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->GetSettingsSnapshot()->GetMaxCacheLife(), 8u);
}
