/*
 * Checks NamedMutex with helper processes and threads. It exists only while a live process holds
 * it, and MutexPresence looks the name up again on each Exists. Create of an existing name reports
 * kErrorAlreadyExists without taking ownership. An owner's death hands the mutex on as
 * kWaitAbandoned, while a release in another process hands it on normally. Ownership belongs to a
 * thread and counts recursively, and threads that share one handle still exclude each other.
 * Helpers get the name in UTF-8, and each test has its own TempRoot.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "tests/platform/objects/stwobj_child.h"
#include "tests/support/temp_root.h"

namespace {

using platform::NamedMutex;
using platform::ObjectScope;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char16_t kName[] = u"Global\\stwk-mutex-test";

class NamedMutexTest : public ::testing::Test {
  protected:
    // Creates the mutex in Service scope, unowned unless asked otherwise.
    std::unique_ptr<NamedMutex> CreateHere(bool owned = false) {
        platform::ErrorCode error = 0;
        auto mutex = NamedMutex::Create(kName, owned, ObjectScope::Service, &error);
        EXPECT_TRUE(mutex) << error;
        return mutex;
    }
    // Opens the existing mutex as kSystemUid.
    std::unique_ptr<NamedMutex> OpenHere() {
        platform::ErrorCode error = 0;
        auto mutex = NamedMutex::Open(kName, platform::kSystemUid, &error);
        EXPECT_TRUE(mutex) << error;
        return mutex;
    }

    stwtest::TempRoot root_;
};

TEST_F(NamedMutexTest, PresenceOnlyWhileALiveProcessHoldsIt) {
    // The presence object is made before any mutex exists and is reused across every change below.
    platform::MutexPresence presence(std::u16string(kName), platform::kSystemUid);
    EXPECT_FALSE(presence.Exists()) << "never made";
    stwtest::ChildProcess holder;
    stwtest::StartStwobj(&holder, {"create", "mutex", "Global\\stwk-mutex-test", "--hold"});
    EXPECT_NE(stwtest::RunStwobj({"open", "mutex", "Global\\stwk-mutex-test"}).find("opened"),
              std::string::npos);
    EXPECT_TRUE(presence.Exists());
    // The second call goes through the file kept from the first and gets the same answer.
    EXPECT_TRUE(presence.Exists()) << "asked again through the kept file";
    { ASSERT_TRUE(OpenHere()); }
    holder.Signal(SIGKILL);
    holder.Wait(milliseconds(5000));
    // Once the only holder is killed, another process cannot open the mutex.
    EXPECT_NE(stwtest::RunStwobj({"open", "mutex", "Global\\stwk-mutex-test"}).find("error 2"),
              std::string::npos)
        << "a killed holder no longer keeps the object";

    // A new holder made the file anew: the kept one is no longer the name's.
    for (const auto& entry : std::filesystem::directory_iterator(platform::ObjectFolder()))
        std::filesystem::remove(entry.path());
    // The folder was emptied above, so the new holder makes a new file, and presence has to look
    // the name up again instead of trusting the kept one.
    stwtest::ChildProcess second;
    stwtest::StartStwobj(&second, {"create", "mutex", "Global\\stwk-mutex-test", "--hold"});
    EXPECT_TRUE(presence.Exists()) << "the name is looked up again";
    second.Signal(SIGKILL);
    second.Wait(milliseconds(5000));
    // The holder is dead and the earlier Exists calls took no lasting hold, so the mutex is gone.
    EXPECT_FALSE(presence.Exists()) << "asking leaves no hold behind either";

    platform::ErrorCode error = 0;
    auto event = platform::NamedEvent::Create(u"Global\\stwk-event-test", false,
                                              ObjectScope::Service, &error);
    ASSERT_TRUE(event) << error;
    // A name that belongs to an event is not reported as an existing mutex.
    EXPECT_FALSE(platform::MutexPresence(u"Global\\stwk-event-test", platform::kSystemUid).Exists())
        << "an object of another kind is no mutex";
}

TEST_F(NamedMutexTest, CreateOfAnExistingMutexReports183AndDoesNotTakeIt) {
    stwtest::ChildProcess holder;
    stwtest::StartStwobj(&holder, {"create", "mutex", "Global\\stwk-mutex-test", "--hold"});
    platform::ErrorCode error = 0;
    auto mutex = NamedMutex::Create(kName, true, ObjectScope::Service, &error);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    // The helper holds the mutex but does not own it, and the Create's request to own it was
    // ignored, so this handle has nothing to release.
    EXPECT_FALSE(mutex->Release()) << "initial ownership is ignored for an existing mutex";
    // The helper holds the mutex without owning it, so a zero wait here takes it.
    EXPECT_EQ(mutex->Wait(0), platform::kWaitObject0);
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, OwnerDeathHandsTheMutexOnAsAbandoned) {
    stwtest::ChildProcess owner;
    // The helper creates the mutex owned, so the zero wait below times out.
    stwtest::StartStwobj(&owner,
                         {"create", "mutex", "Global\\stwk-mutex-test", "--initial", "--hold"});
    auto mutex = OpenHere();
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->Wait(0), platform::kWaitTimeout);

    // The kill comes 100 ms later, so the wait below is already blocking when the owner dies.
    std::thread killer([&owner] {
        std::this_thread::sleep_for(milliseconds(100));
        owner.Signal(SIGKILL);
    });
    EXPECT_EQ(mutex->Wait(10000), platform::kWaitAbandoned);
    killer.join();
    EXPECT_TRUE(mutex->Release());
    // After the abandoned wait, this handle owns the mutex; releasing it clears the abandoned
    // state.
    EXPECT_EQ(mutex->Wait(0), platform::kWaitObject0) << "a released mutex is not abandoned";
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, ReleaseByAnotherProcessHandsItOnNormally) {
    auto mutex = CreateHere(true);
    ASSERT_TRUE(mutex);
    stwtest::ChildProcess waiter;
    // The child waits up to 10000 ms and keeps the mutex for 200 ms once it has it, then exits.
    stwtest::StartStwobj(&waiter,
                         {"wait", "mutex", "Global\\stwk-mutex-test", "10000", "--hold-ms", "200"},
                         "waiting");
    EXPECT_TRUE(mutex->Release());
    ASSERT_TRUE(waiter.WaitForOutput("wait 0x00000000", milliseconds(10000))) << waiter.output();
    // The child's exit released the mutex, so this wait gets kWaitObject0 rather than
    // kWaitAbandoned.
    EXPECT_EQ(mutex->Wait(10000), platform::kWaitObject0) << "the waiter released it on exit";
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, IsRecursiveForTheOwnerAndRefusesOthers) {
    auto mutex = CreateHere();
    auto second_handle = OpenHere();
    ASSERT_TRUE(mutex && second_handle);
    EXPECT_EQ(mutex->Wait(0), platform::kWaitObject0);
    // Two waits by the owning thread count two acquisitions, so two releases are needed.
    EXPECT_EQ(mutex->Wait(0), platform::kWaitObject0);
    EXPECT_EQ(second_handle->Wait(20), platform::kWaitTimeout);
    // A handle that does not own the mutex cannot release it.
    EXPECT_FALSE(second_handle->Release());
    std::thread other([&] {
        // Another thread fails even through the owner's handle, because ownership belongs to the
        // thread and not to the handle.
        EXPECT_FALSE(mutex->Release()) << "only the owning thread may release";
        EXPECT_EQ(mutex->Wait(20), platform::kWaitTimeout);
    });
    other.join();
    EXPECT_TRUE(mutex->Release());
    // After one of the two releases the mutex is still owned.
    EXPECT_EQ(second_handle->Wait(0), platform::kWaitTimeout) << "still owned once";
    EXPECT_TRUE(mutex->Release());
    // A third release fails because the count is already back at zero.
    EXPECT_FALSE(mutex->Release());
    EXPECT_EQ(second_handle->Wait(0), platform::kWaitObject0);
    EXPECT_TRUE(second_handle->Release());
}

TEST_F(NamedMutexTest, TimedWaitEndsWithinItsBound) {
    stwtest::ChildProcess owner;
    stwtest::StartStwobj(&owner,
                         {"create", "mutex", "Global\\stwk-mutex-test", "--initial", "--hold"});
    auto mutex = OpenHere();
    ASSERT_TRUE(mutex);
    const auto start = steady_clock::now();
    EXPECT_EQ(mutex->Wait(300), platform::kWaitTimeout);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(3000));
}

TEST_F(NamedMutexTest, ThreadsSharingAHandleExcludeEachOther) {
    auto mutex = CreateHere();
    auto other_handle = OpenHere();
    ASSERT_TRUE(mutex && other_handle);
    int counter = 0;
    // The read, yield and write-back would lose increments if two threads were inside at the same
    // time.
    auto work = [&counter](NamedMutex* m) {
        for (int i = 0; i < 200; ++i) {
            // An ASSERT inside the lambda returns only from the lambda, so a failure ends that
            // thread's loop.
            ASSERT_EQ(m->Wait(platform::kInfinite), platform::kWaitObject0);
            int seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
            ASSERT_TRUE(m->Release());
        }
    };
    std::thread a(work, mutex.get());
    std::thread b(work, mutex.get());
    std::thread c(work, other_handle.get());
    a.join();
    b.join();
    c.join();
    // Three threads each add 200, so 600 means that no update was lost.
    EXPECT_EQ(counter, 600);
}

}  // namespace
