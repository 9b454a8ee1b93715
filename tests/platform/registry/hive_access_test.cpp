/*
 * Tests who may reach each registry hive: the machine hive is written only by root and read by
 * other users through its good copy, while each user's hive is owned by and private to that user,
 * including when root attaches it under the Users root. Each test starts from a fresh TempRoot and
 * skips unless it runs as root with the needed test users. Results are checked both through the
 * stwreg tool, run as a chosen user, and through the registry API, sometimes under an
 * Impersonation of that user on the current thread. Owners and modes come from lstat, so a link is
 * judged as itself and not as its target.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/registry/registry.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"
#include "tests/platform/registry/hive_locker.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace reg = platform::registry;
using platform::kErrorSuccess;

// The settings key relative to a hive's root: joined after a SID to reach it under Root::Users,
// and used alone under Root::CurrentUser.
const std::u16string kSettingsPath = u"Software\\Tallowmere\\Quorvane\\Settings";

std::string Stwreg() {
    return stwtest::BuildTool("tools/stwreg/stwreg");
}

// Where a user's hive is looked for under their home; tests check its owner and mode, and that its
// folder does not exist before the first write.
std::filesystem::path UserHiveFile(const std::filesystem::path& home) {
    return home / ".config" / "Tallowmere" / "Stellwick" / "registry.hive";
}

// lstat does not follow links; on failure the test records an error and gets back an all-zero
// stat, so the mode or owner check that follows fails too.
struct stat StatOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The tool prints this text on a refusal; tests look for it in stderr so that a refusal is told
// apart from any other failure with the same exit code.
std::string DeniedText() {
    return platform::ErrorText(platform::kErrorAccessDenied);
}

TEST(RegistryAccess, MachineHiveIsWrittenByRootAndReadByEveryone) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, u"Software\\Tallowmere\\Quorvane", key),
                  kErrorSuccess);
        ASSERT_EQ(key.SetString(u"InstallPath", u"/opt/stellwick"), kErrorSuccess);
    }
    // Root's alone; the others read its good copy.
    const auto hive = platform::CommonAppData() / "registry" / "machine.hive";
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, so 0600 also
    // means none of those is set.
    EXPECT_EQ(StatOf(hive).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(hive.string() + ".good").st_mode & 07777, 0644u);
    // The folder must be 0755 so other users can reach the good copy inside it.
    EXPECT_EQ(StatOf(hive.parent_path()).st_mode & 07777, 0755u);

    // The value name is asked for in lower case on purpose, to show that lookup ignores case.
    auto read = stwtest::RunCommand(
        {Stwreg(), "query", "HKLM\\Software\\Tallowmere\\Quorvane", "/v", "installpath"},
        alice.as());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    // Shown as spelt when it was stored, whatever the query's spelling.
    EXPECT_NE(read.out.find("    InstallPath    REG_SZ    /opt/stellwick"), std::string::npos)
        << read.out;

    auto write = stwtest::RunCommand({Stwreg(), "add", "HKLM\\Software\\Tallowmere\\Quorvane", "/v",
                                      "InstallPath", "/d", "/tmp"},
                                     alice.as());
    EXPECT_EQ(write.exit_code, 1);
    EXPECT_NE(write.err.find(DeniedText()), std::string::npos) << write.err;
    // Creating a key and deleting a tree are refused to her as well; only the exit code is checked
    // for these.
    auto create = stwtest::RunCommand({Stwreg(), "add", "HKLM\\Software\\Evil"}, alice.as());
    EXPECT_EQ(create.exit_code, 1);
    auto remove = stwtest::RunCommand({Stwreg(), "delete", "HKLM\\Software"}, alice.as());
    EXPECT_EQ(remove.exit_code, 1);

    // The same through the API on an impersonating thread.
    {
        // The API applies the same rules on an impersonating thread: Create and a Write open are
        // denied, a Read open and a read of the value succeed.
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok());
        reg::Key key;
        EXPECT_EQ(reg::Key::Create(reg::Root::LocalMachine, u"Software\\Evil", key),
                  platform::kErrorAccessDenied);
        EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Tallowmere\\Quorvane",
                                 reg::Access::Write, key),
                  platform::kErrorAccessDenied);
        ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Tallowmere\\Quorvane",
                                 reg::Access::Read, key),
                  kErrorSuccess);
        std::u16string text;
        EXPECT_EQ(key.GetString(u"InstallPath", text), kErrorSuccess);
    }
    // Back as root the value is unchanged, and Software holds only Tallowmere, so the refused
    // Create of Software\Evil left no key behind.
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Tallowmere\\Quorvane",
                             reg::Access::Read, key),
              kErrorSuccess);
    std::u16string text;
    ASSERT_EQ(key.GetString(u"InstallPath", text), kErrorSuccess);
    EXPECT_EQ(text, u"/opt/stellwick");
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software", reg::Access::Read, key),
              kErrorSuccess);
    ASSERT_EQ(key.EnumSubkeys(subkeys), kErrorSuccess);
    EXPECT_EQ(subkeys, std::vector<std::u16string>{u"Tallowmere"});
}

TEST(RegistryAccess, UserHiveIsPrivateToItsUser) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::TempRoot root;
    const auto alice_home = stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);

    auto write =
        stwtest::RunCommand({Stwreg(), "add", "HKCU\\Software\\Tallowmere\\Quorvane\\Settings",
                             "/v", "UpdateVersion", "/t", "REG_DWORD", "/d", "7"},
                            alice.as());
    ASSERT_EQ(write.exit_code, 0) << write.err;
    // The hive is alice's and 0600, and its folder is alice's and 0700, so no other user can even
    // list it.
    const auto hive = UserHiveFile(alice_home);
    const struct stat st = StatOf(hive);
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(hive.parent_path()).st_uid, alice.uid);
    EXPECT_EQ(StatOf(hive.parent_path()).st_mode & 07777, 0700u);

    // HKUS followed by her SID names her hive directly; she may read it that way, while bob is
    // denied the same path.
    const std::string alice_sid = platform::Utf16ToUtf8(platform::SidText(alice.uid));
    auto own = stwtest::RunCommand(
        {Stwreg(), "query", "HKUS\\" + alice_sid + "\\Software\\Tallowmere\\Quorvane\\Settings",
         "/v", "UpdateVersion"},
        alice.as());
    EXPECT_EQ(own.exit_code, 0) << own.err;
    EXPECT_NE(own.out.find("REG_DWORD    0x7"), std::string::npos) << own.out;

    auto peek =
        stwtest::RunCommand({Stwreg(), "query", "HKUS\\" + alice_sid + "\\Software"}, bob.as());
    EXPECT_EQ(peek.exit_code, 1);
    EXPECT_NE(peek.err.find(DeniedText()), std::string::npos) << peek.err;
    // Bob's HKCU is his own hive.
    auto bobs = stwtest::RunCommand({Stwreg(), "query", "HKCU\\Software\\Tallowmere"}, bob.as());
    // Bob never wrote, so his HKCU has no Tallowmere key; the exit code of 1 shows his HKCU is not
    // resolved to alice's hive, which does hold it.
    EXPECT_EQ(bobs.exit_code, 1);

    platform::Impersonation as_bob(bob.uid);
    ASSERT_TRUE(as_bob.ok());
    // Even while impersonating, bob cannot attach alice's hive.
    EXPECT_EQ(reg::AttachUserHive(platform::SidText(alice.uid), alice.uid),
              platform::kErrorAccessDenied);
}

TEST(RegistryAccess, RootAttachesAUserHiveAndItStaysTheUsers) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::TempRoot root;
    const auto alice_home = stwtest::PrepareHomeUnderRoot(alice);
    const std::u16string sid = platform::SidText(alice.uid);
    const std::u16string location = sid + u"\\" + kSettingsPath;

    reg::Key key;
    // Until it is attached, the SID is not found under Root::Users.
    EXPECT_EQ(reg::Key::Open(reg::Root::Users, location, reg::Access::Read, key),
              platform::kErrorFileNotFound)
        << "not attached yet";
    // The service's pattern: attach, resolve again, release. Attaching makes no hive.
    ASSERT_EQ(reg::AttachUserHive(sid, alice.uid), kErrorSuccess);
    // A second attach with the same SID and uid succeeds and is counted, which is why two detaches
    // are needed further down.
    ASSERT_EQ(reg::AttachUserHive(sid, alice.uid), kErrorSuccess);
    // While the hive is attached, attaching the same uid under another name, or the same name for
    // another uid, is a sharing violation.
    EXPECT_EQ(reg::AttachUserHive(u"TW_UNINSTALL_TEMP", alice.uid),
              platform::kErrorSharingViolation);
    EXPECT_EQ(reg::AttachUserHive(sid, bob.uid), platform::kErrorSharingViolation);
    EXPECT_FALSE(std::filesystem::exists(UserHiveFile(alice_home).parent_path()));
    EXPECT_EQ(reg::Key::Open(reg::Root::Users, location, reg::Access::Read, key),
              platform::kErrorFileNotFound);

    // The first write makes it, as the user.
    ASSERT_EQ(reg::Key::Create(reg::Root::Users, location, key), kErrorSuccess);
    // Root's Create under Users makes the hive file, owned by alice rather than by root.
    EXPECT_EQ(StatOf(UserHiveFile(alice_home)).st_uid, alice.uid);
    ASSERT_EQ(key.SetDword(u"UpdateVersion", 3), kErrorSuccess);
    {
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok());
        reg::Key as_user;
        ASSERT_EQ(reg::Key::Open(reg::Root::Users, location, reg::Access::Write, as_user),
                  kErrorSuccess);
        uint32_t version = 0;
        ASSERT_EQ(as_user.GetDword(u"UpdateVersion", version), kErrorSuccess);
        EXPECT_EQ(version, 3u);
        // A transaction on the impersonated key commits both values together; the second value
        // replaces the 3 written by root.
        reg::Transaction save(as_user);
        ASSERT_EQ(save.error(), kErrorSuccess);
        ASSERT_EQ(as_user.SetString(u"ProxyHost", u"proxy.example"), kErrorSuccess);
        ASSERT_EQ(as_user.SetDword(u"UpdateVersion", 4), kErrorSuccess);
        ASSERT_EQ(save.Commit(), kErrorSuccess);
        // HKCU of the impersonating thread is the same hive.
        reg::Key current;
        // Under impersonation, Root::CurrentUser resolves to the attached hive and sees the
        // committed 4.
        ASSERT_EQ(reg::Key::Open(reg::Root::CurrentUser, kSettingsPath, reg::Access::Read, current),
                  kErrorSuccess);
        ASSERT_EQ(current.GetDword(u"UpdateVersion", version), kErrorSuccess);
        EXPECT_EQ(version, 4u);
    }
    std::vector<std::u16string> users;
    reg::Key hkus;
    ASSERT_EQ(reg::Key::Open(reg::Root::Users, u"", reg::Access::Read, hkus), kErrorSuccess);
    ASSERT_EQ(hkus.EnumSubkeys(users), kErrorSuccess);
    // Users lists exactly alice's SID and the system SID, in that order.
    EXPECT_EQ(users, (std::vector<std::u16string>{sid, platform::kSystemSid.data()}));
    key = reg::Key();

    const auto hive = UserHiveFile(alice_home);
    EXPECT_EQ(StatOf(hive).st_uid, alice.uid);
    EXPECT_EQ(StatOf(hive).st_mode & 07777, 0600u);
    // Every entry in the hive's folder, not only the hive itself, must be alice's, so nothing made
    // there while root worked is left owned by root.
    for (const auto& entry : std::filesystem::directory_iterator(hive.parent_path()))
        EXPECT_EQ(StatOf(entry.path()).st_uid, alice.uid) << entry.path();

    // The user reads what the service wrote, in a process of their own.
    auto read = stwtest::RunCommand(
        {Stwreg(), "query", "HKCU\\Software\\Tallowmere\\Quorvane\\Settings", "/v", "ProxyHost"},
        alice.as());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_NE(read.out.find("proxy.example"), std::string::npos) << read.out;

    // Counted: the first detach leaves it attached, the second removes it.
    ASSERT_EQ(reg::DetachUserHive(sid), kErrorSuccess);
    EXPECT_EQ(reg::Key::Open(reg::Root::Users, location, reg::Access::Read, key), kErrorSuccess);
    ASSERT_EQ(reg::DetachUserHive(sid), kErrorSuccess);
    EXPECT_EQ(reg::Key::Open(reg::Root::Users, location, reg::Access::Read, key),
              platform::kErrorFileNotFound);
    EXPECT_EQ(reg::DetachUserHive(sid), platform::kErrorFileNotFound);

    // Another name is free once the user is detached, as the uninstall cleanup uses it.
    ASSERT_EQ(reg::AttachUserHive(u"TW_UNINSTALL_TEMP", alice.uid), kErrorSuccess);
    ASSERT_EQ(reg::Key::Open(reg::Root::Users, u"TW_UNINSTALL_TEMP\\Software\\Tallowmere",
                             reg::Access::Write, key),
              kErrorSuccess);
    EXPECT_EQ(key.DeleteTree(u"Quorvane"), kErrorSuccess);
    EXPECT_EQ(reg::DetachUserHive(u"TW_UNINSTALL_TEMP"), kErrorSuccess);
    EXPECT_EQ(StatOf(hive).st_uid, alice.uid);
}

// A query makes nothing: reading a user's settings, on the command line or in the service,
// leaves a user without a hive without one. The first write makes it, as the user.
TEST(RegistryAccess, RootReachesAUserHiveFromTheCommandLine) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    const auto alice_home = stwtest::PrepareHomeUnderRoot(alice);
    const std::string key =
        "HKUS\\" + platform::Utf16ToUtf8(platform::SidText(alice.uid)) + "\\Software\\Tallowmere";
    // Both a key query and a value query fail with not-found and leave no .config folder behind.
    for (const std::vector<std::string>& query :
         {std::vector<std::string>{Stwreg(), "query", key},
          std::vector<std::string>{Stwreg(), "query", key, "/v", "Servers"}}) {
        auto missing = stwtest::RunCommand(query);
        EXPECT_EQ(missing.exit_code, 1) << missing.out;
        EXPECT_NE(missing.err.find(platform::ErrorText(platform::kErrorFileNotFound)),
                  std::string::npos)
            << missing.err;
    }
    EXPECT_FALSE(std::filesystem::exists(alice_home / ".config")) << "nothing was made";
    // The C++ literal passes a backslash and a zero as text, the tool's separator between strings;
    // the query shows the value back in that same form.
    auto write = stwtest::RunCommand(
        {Stwreg(), "add", key, "/v", "Servers", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
    ASSERT_EQ(write.exit_code, 0) << write.err;
    // Root's write through HKUS makes the hive as alice, and she then reads the value through her
    // own HKCU.
    EXPECT_EQ(StatOf(UserHiveFile(alice_home)).st_uid, alice.uid);
    auto read = stwtest::RunCommand(
        {Stwreg(), "query", "HKCU\\Software\\Tallowmere", "/v", "Servers"}, alice.as());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_NE(read.out.find("REG_MULTI_SZ    a\\0b"), std::string::npos) << read.out;
}

// A user who keeps her own hive locked holds up only those who read it: attaching another
// user goes on meanwhile.
TEST(RegistryAccess, AUserWhoLocksHerHiveHoldsUpNoOtherUsersAttach) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::TempRoot root;
    const auto alice_home = stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    for (const auto* user : {&alice, &bob}) {
        auto write = stwtest::RunCommand(
            {Stwreg(), "add", "HKCU\\Software\\Tallowmere", "/v", "Mine", "/d", user->login},
            user->as());
        ASSERT_EQ(write.exit_code, 0) << write.err;
    }
    // Alice holds every lock she can on her hive; the SQLite locker reports an exclusive one.
    const auto lockers = stwtest::HoldEveryLock(alice, {UserHiveFile(alice_home)});
    const std::string& sqlite = lockers[stwtest::kSqliteLocker].output();
    ASSERT_NE(sqlite.find("sqlite-exclusive"), std::string::npos) << sqlite;

    const std::u16string alice_sid = platform::SidText(alice.uid);
    const std::u16string bob_sid = platform::SidText(bob.uid);
    std::promise<platform::ErrorCode> alice_attached;
    // Attaching alice's hive runs on its own thread and waits on her lock; after 200 ms, bob's
    // attach must finish within 2 s, showing it does not queue behind hers.
    std::thread attach_alice(
        [&] { alice_attached.set_value(reg::AttachUserHive(alice_sid, alice.uid)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into her wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reg::AttachUserHive(bob_sid, bob.uid), kErrorSuccess);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    reg::Key key;
    EXPECT_EQ(reg::Key::Open(reg::Root::Users, bob_sid + u"\\Software\\Tallowmere",
                             reg::Access::Read, key),
              kErrorSuccess);
    attach_alice.join();
    // Alice's attach gives up with kErrorBusy instead of waiting for her lock to go.
    EXPECT_EQ(alice_attached.get_future().get(), platform::kErrorBusy);
    // Only bob's attach succeeded, so only his is undone.
    reg::DetachUserHive(bob_sid);
}

// A user may replace their own hive with a link; root must not follow it elsewhere.
TEST(RegistryAccess, LinkedUserHiveIsRefused) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    const auto alice_home = stwtest::PrepareHomeUnderRoot(alice);
    {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, u"Software", key), kErrorSuccess);
    }
    const auto machine = platform::CommonAppData() / "registry" / "machine.hive";
    const auto hive = UserHiveFile(alice_home);
    {
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok());
        std::filesystem::create_directories(hive.parent_path());
        // Acting as alice, who may write in her own home, the hive path is made a link to the
        // machine hive.
        std::filesystem::create_symlink(machine, hive);
    }
    // The attach is refused, and the machine hive is still owned by uid 0, so nothing was handed
    // to alice through the link.
    EXPECT_NE(reg::AttachUserHive(platform::SidText(alice.uid), alice.uid), kErrorSuccess);
    EXPECT_EQ(StatOf(machine).st_uid, 0u);
}

}  // namespace
