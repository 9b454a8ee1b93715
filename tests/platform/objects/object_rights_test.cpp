// Who may do what to the named objects, tried by real users' processes: the service's objects
// are root's to make, set and hold (users may at most wait on the published ones), a user's are
// that user's and root's, and nobody can squat a name another relies on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "tests/platform/objects/stwobj_child.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using platform::NamedEvent;
using platform::NamedMutex;
using platform::ObjectScope;
using stwtest::RunStwobj;

constexpr char kReady[] = "Global\\....pipe.stwk-capi-channel-ready";
constexpr char kServiceMutex[] = "Global\\stwk-mutex-validation-service-mutex";
constexpr char kMachineRefresh[] = "Global\\DefaultUser-service-refresh-settings";
constexpr char kPickup[] = "Global\\HOST.stwk-alice-1-pickup-notifications";
constexpr char kEventMutex[] = "Global\\Global\\HOST.stwk-alice-1-pickup-notifications-event-mutex";

std::u16string U16(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool Has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

// Takes a shared byte-range lock on a file as `as`, the way any process that may read the file
// can, and keeps it until killed.
void HoldReadLock(stwtest::ChildProcess* holder, const fs::path& file, off_t byte,
                  const stwtest::TestUser& as) {
    const std::string script =
        "import fcntl, os, sys, time\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, int(sys.argv[2]))\n"
        "print('holding', flush=True)\n"
        "time.sleep(3600)\n";
    ASSERT_TRUE(
        holder->Start({"python3", "-c", script, file.string(), std::to_string(byte)}, as.as()));
    ASSERT_TRUE(holder->WaitForOutput("holding", std::chrono::seconds(10))) << holder->output();
}

fs::path FileOf(const char* name, uid_t owner) {
    platform::ErrorCode error = 0;
    return *platform::ObjectFolderOf(owner) / *platform::ObjectFileName(U16(name), &error);
}

class ObjectRights : public ::testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        platform::ErrorCode error = 0;
        ASSERT_TRUE(platform::PrepareObjectFolder(&error)) << error;
    }
    stwtest::TempRoot root_;
};

struct Attempt {
    const char* what;
    std::vector<std::string> args;  // stwobj's, "ALICE"/"BOB" standing for the uids
    bool by_alice;                  // else by bob
    const char* answer;
};

class ObjectRightsTable : public ObjectRights, public testing::WithParamInterface<Attempt> {};

TEST_P(ObjectRightsTable, EachUserGetsWhatTheObjectAllowsAndNoMore) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    platform::ErrorCode error = 0;
    // What the service keeps: its ready event (set), its single-instance mutex (held), the
    // machine-wide refresh event, and alice's pickup event and event mutex.
    auto ready = NamedEvent::Create(U16(kReady), true, ObjectScope::Published, &error);
    auto instance = NamedMutex::Create(U16(kServiceMutex), true, ObjectScope::Published, &error);
    auto refresh = NamedEvent::Create(U16(kMachineRefresh), false, ObjectScope::Service, &error);
    auto pickup = NamedEvent::Create(U16(kPickup), false, ObjectScope::User, alice.uid, &error);
    auto event_mutex =
        NamedMutex::Create(U16(kEventMutex), false, ObjectScope::User, alice.uid, &error);
    ASSERT_TRUE(ready && instance && refresh && pickup && event_mutex) << error;

    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "ALICE")
            arg = std::to_string(alice.uid);
        else if (arg == "BOB")
            arg = std::to_string(bob.uid);
    }
    const auto& actor = GetParam().by_alice ? alice : bob;
    const std::string output = RunStwobj(args, actor.as());
    EXPECT_TRUE(Has(output, GetParam().answer)) << GetParam().what << ": " << output;

    // Whatever was tried, the objects are as the service left them.
    EXPECT_EQ(ready->Wait(0), platform::kWaitObject0);
    EXPECT_EQ(refresh->Wait(0), platform::kWaitTimeout);
    EXPECT_EQ(event_mutex->Wait(0), platform::kWaitObject0);
    EXPECT_TRUE(event_mutex->Release());
    EXPECT_TRUE(instance->Release()) << "root still owns its mutex";
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, ObjectRightsTable,
    testing::Values(
        Attempt{"a user waits on the ready event",
                {"wait", "event", kReady, "0"},
                true,
                "wait 0x00000000"},
        Attempt{"a user resets the ready event", {"reset", kReady}, false, "error 5"},
        Attempt{"a user learns that the service runs",
                {"open", "mutex", kServiceMutex},
                false,
                "opened"},
        Attempt{"a user takes the service's mutex",
                {"wait", "mutex", kServiceMutex, "0"},
                false,
                "wait 0xFFFFFFFF"},
        Attempt{"a user makes an object in the service's namespace",
                {"create", "mutex", "Global\\stwk-mutex-validation-service-mutex2", "--scope",
                 "published"},
                false,
                "error 5"},
        Attempt{"a user sets the machine-wide refresh event",
                {"set", kMachineRefresh},
                false,
                "error 5"},
        Attempt{"a user sets another's pickup event",
                {"set", kPickup, "--user", "ALICE"},
                false,
                "error 5"},
        Attempt{
            "a user makes an object in another's namespace",
            {"create", "mutex", "Global\\stwk-mutex-squat", "--scope", "user", "--user", "ALICE"},
            false,
            "error 5"},
        Attempt{"a user holds another's event mutex",
                {"wait", "mutex", kEventMutex, "0", "--user", "ALICE"},
                false,
                "error 5"},
        Attempt{"the same name in one's own namespace is another object",
                {"create", "mutex", kEventMutex, "--scope", "user", "--user", "BOB", "--initial"},
                false,
                "created"},
        Attempt{
            "a user sets his own pickup event", {"set", kPickup, "--user", "ALICE"}, true, "set"},
        Attempt{"a user takes his own event mutex",
                {"wait", "mutex", kEventMutex, "0", "--user", "ALICE"},
                true,
                "wait 0x00000000"}));

TEST_F(ObjectRights, AUsersObjectIsMadeAsThatUserInTheirOwnFolder) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    platform::ErrorCode error = 0;
    auto event = NamedEvent::Create(U16(kPickup), false, ObjectScope::User, alice.uid, &error);
    ASSERT_TRUE(event) << error;
    struct stat st {};
    ASSERT_EQ(stat(FileOf(kPickup, alice.uid).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(FileOf(kPickup, alice.uid).string().rfind(home.string(), 0), 0u);
    // A link she put on the way to her folder leads nowhere she could not go herself.
    const fs::path elsewhere = root_ / "var/lib/stellwick";
    fs::create_directories(elsewhere);
    fs::remove_all(home / ".local");
    fs::create_directory_symlink(elsewhere, home / ".local");
    EXPECT_EQ(NamedEvent::Create(U16("Global\\x"), false, ObjectScope::User, alice.uid, &error),
              nullptr);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A name an older release let any user make in the service's folder, still held by its maker:
// the service makes its own object in its place.
TEST_F(ObjectRights, ALeftoverFromAnotherUserGivesWayToTheService) {
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    const fs::path planted = FileOf(kServiceMutex, platform::kSystemUid);
    stwtest::WriteFileBytes(planted, "M\x01");
    ASSERT_EQ(chown(planted.c_str(), bob.uid, bob.gid), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
    stwtest::ChildProcess holder;
    HoldReadLock(&holder, planted, platform::kPresenceLock, bob);

    platform::ErrorCode error = 0;
    std::vector<std::string> removed;
    ASSERT_TRUE(platform::PrepareObjectFolder(&error, &removed));
    EXPECT_EQ(removed, std::vector<std::string>{planted.filename().string()});
    stwtest::WriteFileBytes(planted, "M\x01");
    ASSERT_EQ(chown(planted.c_str(), bob.uid, bob.gid), 0);
    auto mutex = NamedMutex::Create(U16(kServiceMutex), false, ObjectScope::Published, &error);
    ASSERT_TRUE(mutex) << error;
    EXPECT_EQ(error, platform::kErrorSuccess) << "made anew, not bob's";
    EXPECT_EQ(mutex->Wait(0), platform::kWaitObject0);
}

// Anyone who may read a file may lock parts of it. A user who read-locks the published mutex's
// owner byte still cannot keep root from taking the mutex.
TEST_F(ObjectRights, ReadLocksOfUsersNeitherHoldNorBlockThePublishedMutex) {
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    platform::ErrorCode error = 0;
    auto first = NamedMutex::Create(U16(kServiceMutex), false, ObjectScope::Published, &error);
    ASSERT_TRUE(first) << error;
    const fs::path file = FileOf(kServiceMutex, platform::kSystemUid);
    stwtest::ChildProcess owner_byte;
    stwtest::ChildProcess presence_byte;
    HoldReadLock(&owner_byte, file, platform::kOwnerLock, bob);
    HoldReadLock(&presence_byte, file, platform::kPresenceLock, bob);
    EXPECT_EQ(first->Wait(1000), platform::kWaitObject0);
    EXPECT_TRUE(first->Release());
    first.reset();

    // Bob's lock keeps the object alive; root opens it and takes it all the same.
    auto again = NamedMutex::Create(U16(kServiceMutex), false, ObjectScope::Published, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_EQ(again->Wait(1000), platform::kWaitObject0);
}

}  // namespace
