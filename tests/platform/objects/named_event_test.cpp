/*
 * Checks NamedEvent across helper processes and threads. Set from another process wakes every
 * waiter, and the event stays set until Reset. Create of an existing name reports
 * kErrorAlreadyExists and ignores the requested initial state. An event exists only while a live
 * process holds it, and a new one after that starts from its own initial state. Bounded waits end
 * no earlier than their bound and within a few seconds. A truncated or overwritten object file
 * leaves waits returning in time, and a lock held on the file makes Create fail with kErrorBusy
 * within a bound. Each test runs under the fixture's own TempRoot.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "tests/platform/objects/stwobj_child.h"
#include "tests/support/temp_root.h"

namespace {

using platform::NamedEvent;
using platform::ObjectScope;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char16_t kName[] = u"Global\\....pipe.stwk-capi-channel-ready";
constexpr char kNameUtf8[] = "Global\\....pipe.stwk-capi-channel-ready";

class NamedEventTest : public ::testing::Test {
  protected:
    stwtest::TempRoot root_;
};

TEST_F(NamedEventTest, SetWakesEveryWaiterInEveryProcess) {
    platform::ErrorCode error = 0;
    // The event is created unset, so every waiter below blocks until the helper's set.
    auto event = NamedEvent::Create(kName, false, ObjectScope::Service, &error);
    ASSERT_TRUE(event) << error;
    // There are three child processes, each waiting with no time limit.
    std::vector<stwtest::ChildProcess> waiters(3);
    for (auto& waiter : waiters)
        stwtest::StartStwobj(&waiter, {"wait", "event", kNameUtf8, "infinite"}, "waiting");
    // Threads of one process share its change notices: each must still wake.
    auto second_handle = NamedEvent::Open(kName, platform::kSystemUid, &error);
    ASSERT_TRUE(second_handle);
    std::vector<std::thread> local_waiters;
    // Two threads share the first handle and a third uses a second handle opened in the same
    // process, so the wake has to reach each thread.
    for (NamedEvent* handle : {event.get(), event.get(), second_handle.get()}) {
        local_waiters.emplace_back(
            [handle] { EXPECT_EQ(handle->Wait(platform::kInfinite), platform::kWaitObject0); });
    }
    // The sleep lets the local threads block before the set is sent.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(stwtest::RunStwobj({"set", kNameUtf8}), "set\n");
    for (auto& waiter : waiters)
        EXPECT_TRUE(waiter.WaitForOutput("wait 0x00000000", milliseconds(10000)))
            << waiter.output();
    for (auto& waiter : local_waiters)
        waiter.join();
    // All waiters are back and the event is still set, so waking them did not consume it.
    EXPECT_EQ(event->Wait(0), platform::kWaitObject0) << "manual reset: stays set";
    EXPECT_TRUE(event->Reset());
    EXPECT_EQ(event->Wait(0), platform::kWaitTimeout);
}

TEST_F(NamedEventTest, CreateOfAnExistingEventIgnoresTheInitialState) {
    stwtest::ChildProcess holder;
    stwtest::StartStwobj(&holder, {"create", "event", kNameUtf8, "--hold"});
    platform::ErrorCode error = 0;
    // The requested set state is ignored because the helper already holds the event, which it
    // created unset.
    auto event = NamedEvent::Create(kName, true, ObjectScope::Service, &error);
    ASSERT_TRUE(event);
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_EQ(event->Wait(0), platform::kWaitTimeout);
}

TEST_F(NamedEventTest, ExistsOnlyWhileALiveProcessHoldsIt) {
    stwtest::ChildProcess holder;
    // The helper creates the event set and holds it, so the event exists while the helper lives.
    stwtest::StartStwobj(&holder, {"create", "event", kNameUtf8, "--initial", "--hold"});
    platform::ErrorCode error = 0;
    ASSERT_TRUE(NamedEvent::Open(kName, platform::kSystemUid, &error)) << error;
    holder.Signal(SIGKILL);
    holder.Wait(milliseconds(5000));
    // After the holder is killed, opening finds no event and reports kErrorFileNotFound.
    EXPECT_EQ(NamedEvent::Open(kName, platform::kSystemUid, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    auto fresh = NamedEvent::Create(kName, false, ObjectScope::Service, &error);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(error, platform::kErrorSuccess);
    // The earlier life was set, but the fresh Create asked for unset, and unset is what it gets.
    EXPECT_EQ(fresh->Wait(0), platform::kWaitTimeout) << "a new life starts from its own state";
}

TEST_F(NamedEventTest, TimedWaitEndsWithinItsBound) {
    platform::ErrorCode error = 0;
    auto event = NamedEvent::Create(kName, false, ObjectScope::Service, &error);
    ASSERT_TRUE(event);
    const auto start = steady_clock::now();
    EXPECT_EQ(event->Wait(300), platform::kWaitTimeout);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(300));
    // The upper bound of 3000 ms leaves room for a slow machine while still catching a wait that
    // ignored its timeout.
    EXPECT_LT(took, milliseconds(3000));
}

// A user may write the files of his own objects, which the service uses too; what he leaves
// there must not crash or wedge it.
TEST_F(NamedEventTest, ACorruptedSharedFileNeitherCrashesNorHangsWaiters) {
    platform::ErrorCode error = 0;
    auto event = NamedEvent::Create(kName, false, ObjectScope::Service, &error);
    ASSERT_TRUE(event);
    // ObjectFileName gives the file's name within ObjectFolder, which this test opens directly as
    // a user could.
    auto file_name = platform::ObjectFileName(kName, &error);
    ASSERT_TRUE(file_name);
    int fd = open((platform::ObjectFolder() / *file_name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // With the file emptied, a wait still returns a timeout instead of crashing or blocking.
    EXPECT_EQ(event->Wait(100), platform::kWaitTimeout);
    ASSERT_EQ(pwrite(fd, "\xff\xff\xff", 3, 0), 3);
    // After these bytes are written at the start of the file, the wait returns kWaitObject0 within
    // its bound, and Reset then brings it back to unset.
    EXPECT_EQ(event->Wait(100), platform::kWaitObject0);
    EXPECT_TRUE(event->Reset());
    EXPECT_EQ(event->Wait(50), platform::kWaitTimeout);
    // A process that keeps the object's creation lock makes open fail in bounded time.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = platform::kPresenceLock;
    // This is a one-byte write lock at offset kPresenceLock.
    lock.l_len = 1;
    // The event is dropped before the lock is taken, so the Create below finds no handle of this
    // process on the object.
    event.reset();
    // An open-file-description lock belongs to this descriptor's open file, so it conflicts with
    // locks taken through other descriptors even within this process.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    const auto start = steady_clock::now();
    EXPECT_EQ(NamedEvent::Create(kName, false, ObjectScope::Service, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorBusy);
    // Create gives up with kErrorBusy within kSettleLimit plus two seconds rather than waiting for
    // the lock.
    EXPECT_LT(steady_clock::now() - start, platform::kSettleLimit + milliseconds(2000));
    close(fd);
}

}  // namespace
