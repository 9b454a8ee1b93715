/*
 * Drives common::EventWorker against a named event in service scope. The tests set the event and
 * count callbacks through CallbackProbe, which can block a callback so that a second Set lands
 * while the first callback still runs. They expect one callback per Set, an event left unsignaled
 * after each callback, and Stop ending the wait without touching the event. They also expect that
 * another user's process cannot wake the worker. The last test checks that the shared mutex and
 * event creators open an object that already exists.
 */
#include "common/names/event_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/names/shared_objects.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;

// The worker and ServiceEvent both use this name, so a Set on the test's handle reaches the
// worker's wait.
constexpr char16_t kEventName[] = u"Global\\stwk-event-worker-test";

// Counts callbacks; the first one can be held until the test lets it go.
class CallbackProbe {
  public:
    // While HoldFirst is on and Release has not come, every call blocks after counting. The worker
    // calls one at a time, so only the first call is held in practice; after Release no call
    // blocks.
    void Called() {
        std::unique_lock lock(mutex_);
        ++calls_;
        // The count and the notify come before the wait, so WaitForCalls(1) returns while the
        // callback is still held.
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_first_ || released_; });
    }
    bool WaitForCalls(int count) {
        std::unique_lock lock(mutex_);
        // The 20-second bound turns a lost wake into a false return and a failed assertion instead
        // of a hung test.
        return changed_.wait_for(lock, 20s, [&] { return calls_ >= count; });
    }
    // Writes without the lock, so it must be called before the worker can reach Called, as the
    // first test does before constructing the worker.
    void HoldFirst() { hold_first_ = true; }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool hold_first_ = false;
    bool released_ = false;
};

// The event as the service's worker makes it.
std::unique_ptr<platform::NamedEvent> ServiceEvent() {
    // The code is ignored; callers check only whether a pointer came back.
    platform::ErrorCode error = platform::kErrorSuccess;
    return platform::NamedEvent::Create(kEventName, false, platform::ObjectScope::Service, &error);
}

class EventWorkerTest : public testing::Test {
  protected:
    stwtest::TempRoot root_;
    CallbackProbe probe_;
};

TEST_F(EventWorkerTest, ASetWhileTheCallbackRunsIsNotLost) {
    probe_.HoldFirst();
    common::EventWorker worker(kEventName, platform::ObjectScope::Service,
                               [&] { probe_.Called(); });
    ASSERT_TRUE(worker.Start());
    auto event = ServiceEvent();
    ASSERT_TRUE(event);

    // The second Set comes while the worker is still inside the held callback. The test expects it
    // to produce a second call after Release rather than being absorbed by the first.
    ASSERT_TRUE(event->Set());
    ASSERT_TRUE(probe_.WaitForCalls(1));
    // The settings changed again while the first reload was still running.
    ASSERT_TRUE(event->Set());
    probe_.Release();
    EXPECT_TRUE(probe_.WaitForCalls(2));
    worker.Stop();
}

TEST_F(EventWorkerTest, EachSetGivesOneCallbackAndTheEventIsReset) {
    common::EventWorker worker(kEventName, platform::ObjectScope::Service,
                               [&] { probe_.Called(); });
    ASSERT_TRUE(worker.Start());
    // Starting a worker that is already running still reports success.
    EXPECT_TRUE(worker.Start());
    auto event = ServiceEvent();
    ASSERT_TRUE(event);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(event->Set());
        ASSERT_TRUE(probe_.WaitForCalls(round));
        // Stopping first keeps the worker from touching the event while the test polls it.
        worker.Stop();
        // Wait(0) only polls. A timeout means the event was reset after the callback, so the next
        // round's Set is a fresh signal.
        EXPECT_EQ(event->Wait(0), platform::kWaitTimeout);
        // Exactly `round` calls, e.g. 2 after the second round: one Set never yields more than one
        // callback.
        EXPECT_EQ(probe_.calls(), round);
        ASSERT_TRUE(worker.Start());
    }
}

// Stop must end the wait by some means other than the shared event, because the event is still
// unsignaled afterwards and no callback ran.
TEST_F(EventWorkerTest, StopEndsAWaitingWorkerWithoutSettingTheSharedEvent) {
    auto event = ServiceEvent();
    ASSERT_TRUE(event);
    common::EventWorker worker(kEventName, platform::ObjectScope::Service,
                               [&] { probe_.Called(); });
    ASSERT_TRUE(worker.Start());
    worker.Stop();
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(probe_.calls(), 0);
    EXPECT_EQ(event->Wait(0), platform::kWaitTimeout);
}

// The service's worker wakes for root's processes only: no user can make it run its callback.
TEST_F(EventWorkerTest, OnlyRootsProcessesWakeTheServicesWorker) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    common::EventWorker worker(kEventName, platform::ObjectScope::Service,
                               [&] { probe_.Called(); });
    ASSERT_TRUE(worker.Start());
    const std::string stwobj = stwtest::BuildTool("tools/stwobj/stwobj");
    const std::string name = platform::Utf16ToUtf8(kEventName);
    // The worker's event exists once its thread has made it.
    stwtest::CommandResult set;
    // The worker thread creates the event after Start returns, so the loop polls with stwobj: up
    // to 200 tries, 50 ms apart, about 10 s in all.
    for (int attempt = 0; attempt < 200; ++attempt) {
        set = stwtest::RunCommand({stwobj, "open", "event", name});
        if (set.exit_code == 0) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
    set = stwtest::RunCommand({stwobj, "set", name}, alice.as());
    // The test expects stwobj to print error 5 when run as alice.
    EXPECT_EQ(set.out, "error 5\n");
    // Gives a wrongly delivered wake time to reach the callback before the zero count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe_.calls(), 0);
    set = stwtest::RunCommand({stwobj, "set", name});
    ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
    EXPECT_TRUE(probe_.WaitForCalls(1));
}

TEST_F(EventWorkerTest, SharedObjectsOpenWhatExists) {
    // Starts at a value other than success, so the success check proves the call wrote the code.
    platform::ErrorCode error = 1;
    auto first = common::CreateSharedMutex(u"Global\\stwk-mutex-shared-test", true, &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(error, platform::kErrorSuccess);
    auto second = common::CreateSharedMutex(u"Global\\stwk-mutex-shared-test", true, &error);
    ASSERT_TRUE(second);
    // A second create on the same name still returns a handle, reporting kErrorAlreadyExists
    // instead of failing.
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_TRUE(first->Release());

    auto set = common::CreateSharedEvent(kEventName, true, &error);
    ASSERT_TRUE(set);
    EXPECT_EQ(error, platform::kErrorSuccess);
    auto again = common::CreateSharedEvent(kEventName, false, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    // The event was created set, and opening it again with false leaves it signaled, so opening an
    // existing event does not change its state.
    EXPECT_EQ(again->Wait(0), platform::kWaitObject0);
}

}  // namespace
