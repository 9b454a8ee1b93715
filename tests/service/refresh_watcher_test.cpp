/*
 * Tests service::RefreshWatcher, which runs a callback each time a watched named event is set and
 * resets that event. The fixture starts the watcher with a clock that returns the real time plus
 * ahead_, so FullRecheck can push the watcher's time past its next full recheck without sleeping.
 * Events are created as the service would create them for root, and each test waits on the
 * callback counters through Eventually. The tests check that the events are reset and kept apart,
 * that late events are found, that unregistering blocks, that registrations keep the watcher
 * alive, and that the scan rate is bounded.
 */
#include "service/refresh_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using service::RefreshWatcher;

using stwtest::Eventually;

// The service's own events, as the watcher makes them for root.
std::unique_ptr<platform::NamedEvent> ServiceEvent(const char16_t* name) {
    // The error code is not examined. Callers check the returned pointer instead.
    platform::ErrorCode error = platform::kErrorSuccess;
    return platform::NamedEvent::Create(name, false, platform::ObjectScope::Service, &error);
}

class RefreshWatcherTest : public testing::Test {
  protected:
    // Moves the watcher's clock, which otherwise keeps time, on to its next full recheck until a
    // pass that began after the call has read every event again.
    void FullRecheck() {
        // Twice: the first pass may have begun before the call.
        for (int pass = 0; pass < 2; ++pass) {
            // Each pass notes the scan count, moves the clock on by one full-recheck interval, and
            // waits for the count to rise. With Scans at 5, for example, the pass waits for 6. The
            // second pass makes sure a scan began after the call.
            const uint64_t before = watcher_->Scans();
            ahead_ = ahead_.load() + RefreshWatcher::kFullRecheck;
            ASSERT_TRUE(Eventually([&] { return watcher_->Scans() > before; }));
        }
    }

    stwtest::TempRoot root_;
    // Written by the test thread and read by the watcher's thread through the clock lambda, which
    // is why it is atomic.
    std::atomic<std::chrono::steady_clock::duration> ahead_{};
    // Declared after root_, so the watcher starts under the temporary root and is destroyed before
    // that root goes.
    std::shared_ptr<RefreshWatcher> watcher_ =
        RefreshWatcher::Start([this] { return std::chrono::steady_clock::now() + ahead_.load(); });
};

TEST_F(RefreshWatcherTest, EachSetRunsOnlyItsOwnCallbackAndIsReset) {
    std::atomic<int> alice_runs{0}, bob_runs{0};
    auto alice = watcher_->Watch(u"Global\\stwk-test-refresh-alice", platform::kSystemUid,
                                 [&] { ++alice_runs; });
    auto bob = watcher_->Watch(u"Global\\stwk-test-refresh-bob", platform::kSystemUid,
                               [&] { ++bob_runs; });
    auto alice_event = ServiceEvent(u"Global\\stwk-test-refresh-alice");
    ASSERT_TRUE(alice_event);

    // Each set must raise the count by exactly one, and the event must go back to unsignalled,
    // which a zero wait reports as a timeout.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(alice_event->Set());
        ASSERT_TRUE(Eventually([&] { return alice_runs == round; })) << "round " << round;
        EXPECT_TRUE(Eventually([&] { return alice_event->Wait(0) == platform::kWaitTimeout; }))
            << "reset before the callback";
    }
    // A full recheck rereads every event. If an event had not been reset, this would run its
    // callback again and change the counts.
    FullRecheck();
    EXPECT_EQ(alice_runs, 2) << "one run per set";
    EXPECT_EQ(bob_runs, 0);
}

TEST_F(RefreshWatcherTest, AnEventMadeAfterTheRegistrationIsWatchedToo) {
    std::atomic<int> runs{0};
    // The registration comes before the event exists, so the watcher has to pick the event up once
    // it is created.
    auto registration =
        watcher_->Watch(u"Global\\stwk-test-refresh-late", platform::kSystemUid, [&] { ++runs; });
    auto event = ServiceEvent(u"Global\\stwk-test-refresh-late");
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->Set());
    EXPECT_TRUE(Eventually([&] { return runs == 1; }));
}

TEST_F(RefreshWatcherTest, UnregisteringWaitsForARunningCallbackAndEndsLaterRuns) {
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    auto registration =
        watcher_->Watch(u"Global\\stwk-test-refresh-busy", platform::kSystemUid, [&] {
            // Only the first run blocks. It tells the test it has entered, then waits to be
            // released.
            if (++runs == 1) {
                entered.set_value();
                release_future.wait();
            }
            finished = true;
        });
    auto event = ServiceEvent(u"Global\\stwk-test-refresh-busy");
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->Set());
    ASSERT_EQ(entered.get_future().wait_for(stwtest::kEventuallyLimit), std::future_status::ready);

    // Reset runs on another thread because it is expected to block while the callback is still
    // running. It must still be pending after 300 ms.
    auto unregistered = std::async(std::launch::async, [&] { registration.Reset(); });
    EXPECT_EQ(unregistered.wait_for(300ms), std::future_status::timeout)
        << "the callback still runs";
    release.set_value();
    ASSERT_EQ(unregistered.wait_for(stwtest::kEventuallyLimit), std::future_status::ready);
    EXPECT_TRUE(finished);

    // Once unregistered, a new set followed by a full recheck must not run the callback again.
    ASSERT_TRUE(event->Set());
    FullRecheck();
    EXPECT_EQ(runs, 1);
}

TEST_F(RefreshWatcherTest, RegistrationsKeepTheWatcherAfterItsMakerLetsGo) {
    std::atomic<int> runs{0};
    auto registration =
        watcher_->Watch(u"Global\\stwk-test-refresh-kept", platform::kSystemUid, [&] { ++runs; });
    // Dropping the fixture's pointer must not stop the watcher, because the registration still
    // holds it.
    watcher_.reset();
    auto event = ServiceEvent(u"Global\\stwk-test-refresh-kept");
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->Set());
    EXPECT_TRUE(Eventually([&] { return runs == 1; }));
}

// A user may set his own event without pause: the watcher reads the events at a bounded rate
// whatever he does, and the last set is still served.
TEST_F(RefreshWatcherTest, AnEventSetWithoutPauseIsServedAtABoundedRate) {
    std::atomic<int> runs{0};
    auto registration =
        watcher_->Watch(u"Global\\stwk-test-refresh-spin", platform::kSystemUid, [&] { ++runs; });
    auto event = ServiceEvent(u"Global\\stwk-test-refresh-spin");
    ASSERT_TRUE(event);
    const auto spin = 1s;
    const auto end = std::chrono::steady_clock::now() + spin;
    int sets = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(event->Set());
        ++sets;
    }
    EXPECT_GT(sets, 1000);
    // Allows at most one run per minimum scan spacing over the spin, plus two. For example, a
    // spacing of 100 ms would allow 12 runs over one second.
    EXPECT_LE(runs, spin / RefreshWatcher::kMinScanSpacing + 2);
    EXPECT_TRUE(Eventually([&] { return event->Wait(0) == platform::kWaitTimeout; }))
        << "the last set was served";
}

}  // namespace
