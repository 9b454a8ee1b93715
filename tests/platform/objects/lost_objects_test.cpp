// Objects of the service whose files are removed while it holds them (a clean-up of the runtime
// folder): the service puts them back, and other processes find them as they were.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "tests/platform/objects/stwobj_child.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using platform::MutexPresence;
using platform::NamedEvent;
using platform::NamedMutex;
using platform::ObjectScope;
using std::chrono::milliseconds;

// The same name is spelled in UTF-16 for the library and in UTF-8 for the helper process's command
// lines; the two spellings must stay identical.
constexpr char16_t kMutex[] = u"Global\\stwk-mutex-validation-service-mutex";
constexpr char kMutexUtf8[] = "Global\\stwk-mutex-validation-service-mutex";
constexpr char16_t kEvent[] = u"Global\\....pipe.stwk-capi-channel-ready";
constexpr char kEventUtf8[] = "Global\\....pipe.stwk-capi-channel-ready";

class LostObjectsTest : public ::testing::Test {
  protected:
    // Removing the whole object folder deletes the files of every object while this process still
    // holds their handles.
    static void RemoveFolder() { fs::remove_all(platform::ObjectFolder()); }
    // EXPECT rather than ASSERT lets the helper return its value; callers assert on the pointer
    // themselves.
    static std::unique_ptr<NamedMutex> MakeMutex(bool owned, ObjectScope scope) {
        platform::ErrorCode error = 0;
        auto mutex = NamedMutex::Create(kMutex, owned, scope, &error);
        EXPECT_TRUE(mutex) << error;
        return mutex;
    }

    stwtest::TempRoot root_;
};

TEST_F(LostObjectsTest, RemovedFolderComesBackWithEveryObjectAsItWas) {
    auto mutex = MakeMutex(true, ObjectScope::Published);
    platform::ErrorCode error = 0;
    auto set_event = NamedEvent::Create(kEvent, true, ObjectScope::Published, &error);
    ASSERT_TRUE(set_event) << error;
    ASSERT_TRUE(mutex);
    // Nothing has been removed yet, so there is nothing to put back.
    EXPECT_EQ(platform::RestoreLostObjects().restored, 0u) << "nothing was lost";

    RemoveFolder();
    // Once the folder is gone, presence reports kMissing even though this process still holds the
    // mutex.
    EXPECT_EQ(MutexPresence(kMutex, platform::kSystemUid).Look(), MutexPresence::State::kMissing);
    // Another process can no longer open the event; the helper prints an error instead.
    EXPECT_NE(stwtest::RunStwobj({"open", "event", kEventUtf8}).find("error 2"), std::string::npos);

    // One mutex and one event are put back, with no failures.
    const platform::LostObjects lost = platform::RestoreLostObjects();
    EXPECT_EQ(lost.restored, 2u);
    EXPECT_EQ(lost.failed, 0u) << lost.error;
    // A second call finds the files in place again and restores nothing.
    EXPECT_EQ(platform::RestoreLostObjects().restored, 0u) << "put back once";

    // Another process finds both as they were: the mutex owned, the event set.
    EXPECT_EQ(MutexPresence(kMutex, platform::kSystemUid).Look(), MutexPresence::State::kHeld);
    // A 100 ms wait from another process gets the same output that the later checks pair with an
    // object that is not free.
    EXPECT_NE(stwtest::RunStwobj({"wait", "mutex", kMutexUtf8, "100"}).find("wait 0x00000102"),
              std::string::npos)
        << "still owned";
    EXPECT_NE(stwtest::RunStwobj({"wait", "event", kEventUtf8, "0"}).find("wait 0x00000000"),
              std::string::npos)
        << "still set";

    // The handles of this process work on the files that are there now.
    stwtest::ChildProcess waiter;
    // The child is already waiting for the mutex before it is released below.
    stwtest::StartStwobj(&waiter, {"wait", "mutex", kMutexUtf8, "10000"}, "waiting");
    // Releasing through the handle held before the removal wakes the waiter in another process, so
    // the handle now acts on the restored file.
    EXPECT_TRUE(mutex->Release());
    EXPECT_TRUE(waiter.WaitForOutput("wait 0x00000000", milliseconds(10000))) << waiter.output();
    // Reset through the old handle likewise reaches the restored file, and another process sees
    // the event unset.
    EXPECT_TRUE(set_event->Reset());
    EXPECT_NE(stwtest::RunStwobj({"wait", "event", kEventUtf8, "0"}).find("wait 0x00000102"),
              std::string::npos);
}

TEST_F(LostObjectsTest, HandlesOfOneObjectFollowItTogether) {
    auto owner = MakeMutex(true, ObjectScope::Service);
    // There are two handles of one mutex in this process, and only the first one owns it.
    auto other = MakeMutex(false, ObjectScope::Service);
    ASSERT_TRUE(owner && other);
    // Only the file goes; the folder stays.
    ASSERT_TRUE(fs::remove(platform::ObjectFolder() / "stwk-mutex-validation-service-mutex"));
    // Only the file was removed, and the count is 2 for this one object held through two handles.
    EXPECT_EQ(platform::RestoreLostObjects().restored, 2u);

    // The second handle still waits for the first, as another process does.
    std::thread second([&other] {
        EXPECT_EQ(other->Wait(10000), platform::kWaitObject0);
        EXPECT_TRUE(other->Release());
    });
    // The sleep gives the thread time to block on the second handle before the checks run.
    std::this_thread::sleep_for(milliseconds(100));
    // While the first handle owns the mutex, another process cannot take it.
    EXPECT_NE(stwtest::RunStwobj({"wait", "mutex", kMutexUtf8, "0"}).find("wait 0x00000102"),
              std::string::npos);
    EXPECT_TRUE(owner->Release());
    second.join();
    // Once both handles have taken and released it, another process finds it free.
    EXPECT_NE(stwtest::RunStwobj({"wait", "mutex", kMutexUtf8, "0"}).find("wait 0x00000000"),
              std::string::npos);
}

TEST_F(LostObjectsTest, ANameTakenMeanwhileIsLeftUntilItIsFreeAgain) {
    auto mutex = MakeMutex(true, ObjectScope::Published);
    ASSERT_TRUE(mutex);
    RemoveFolder();
    stwtest::ChildProcess squatter;
    // Another process creates and holds the same name after the folder is gone, so this process's
    // restore finds the name taken.
    stwtest::StartStwobj(&squatter,
                         {"create", "mutex", kMutexUtf8, "--scope", "published", "--hold"});
    platform::LostObjects lost = platform::RestoreLostObjects();
    EXPECT_EQ(lost.restored, 0u);
    EXPECT_EQ(lost.failed, 1u);
    // The restore reports the object as failed with kErrorAlreadyExists and leaves the other
    // process's object alone.
    EXPECT_EQ(lost.error, platform::kErrorAlreadyExists);

    squatter.Signal(SIGKILL);
    squatter.Wait(milliseconds(5000));
    // With the squatter dead and its hold gone, the restore succeeds on the next call.
    lost = platform::RestoreLostObjects();
    EXPECT_EQ(lost.restored, 1u);
    // The mutex was created owned, so after the restore another process finds it not free again.
    EXPECT_NE(stwtest::RunStwobj({"wait", "mutex", kMutexUtf8, "0"}).find("wait 0x00000102"),
              std::string::npos)
        << "owned by its holder again";
}

TEST_F(LostObjectsTest, PresenceTellsAMissingNameFromAnUnheldOne) {
    // The presence object is made before anything exists and is asked again after each change.
    MutexPresence presence(kMutex, platform::kSystemUid);
    RemoveFolder();
    EXPECT_EQ(presence.Look(), MutexPresence::State::kMissing) << "no folder";
    {
        auto mutex = MakeMutex(false, ObjectScope::Published);
        // kHeld means a live process holds the object; this mutex was created unowned.
        EXPECT_EQ(presence.Look(), MutexPresence::State::kHeld);
    }
    // When the handle is dropped, the file stays but no one holds it, which presence reports as
    // kNotHeld rather than kMissing.
    EXPECT_EQ(presence.Look(), MutexPresence::State::kNotHeld) << "its holder went";
    ASSERT_TRUE(fs::remove(platform::ObjectFolder() / "stwk-mutex-validation-service-mutex"));
    EXPECT_EQ(presence.Look(), MutexPresence::State::kMissing) << "no file";
}

}  // namespace
