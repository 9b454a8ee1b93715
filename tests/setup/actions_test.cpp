// The custom actions through the runner the packages call, and the removal clean-up with the
// packages' presence given by the test, in private roots with real users.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/helpers/process_helpers.h"
#include "common/helpers/registry_helpers.h"
#include "common/settings/settings.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/impersonation.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"
#include "setup/custom_actions.h"
#include "setup/system_keys.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;

// The exit code the runner gives when an action fails.
constexpr int kFailed = 1;
// The exit code the runner gives for an unknown or empty action name.
constexpr int kUsage = 2;

// Runs the built stellinst-run tool with one action argument, either as the given test user or as
// this test process when no user is given.
stwtest::CommandResult Runner(const std::string& action,
                              std::optional<stwtest::TestUser> as = std::nullopt) {
    return stwtest::RunCommand({stwtest::BuildTool("setup/stellinst-run"), action},
                               as ? std::optional(as->as()) : std::nullopt);
}

// Reads the update-version DWORD under a subkey of the system key in HKLM. nullopt means the value
// could not be read, which keeps "never written" apart from 0.
std::optional<uint32_t> MachineVersion(std::u16string_view subkey) {
    uint32_t value = 0;
    if (!common::ReadRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath, subkey,
                                   setup::kUpdateVersionValue, &value))
        return std::nullopt;
    return value;
}

// Impersonates the user so that CurrentUser names that user's hive. nullopt if the impersonation
// fails or the value is absent.
std::optional<uint32_t> UserVersion(const stwtest::TestUser& user) {
    platform::Impersonation as(user.uid, user.gid);
    uint32_t value = 0;
    if (!as.ok() ||
        !common::ReadRegistryDword(reg::Root::CurrentUser, platform::kSystemKeyPath,
                                   setup::kUserSettingsKey, setup::kUpdateVersionValue, &value))
        return std::nullopt;
    return value;
}

std::vector<std::u16string> Providers() {
    platform::crypt::MachineProviderList list;
    auto names = list.Read(X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC);
    // A failed read becomes the one-entry list "<unreadable>", so a comparison fails visibly
    // instead of matching an empty list.
    return names ? *names : std::vector<std::u16string>{{u"<unreadable>"}};
}

struct VersionCase {
    const char* action;
    std::u16string_view key;  // below the system key in HKLM
    // The value stored before the action runs; nullopt leaves it unwritten.
    std::optional<uint32_t> before;
    // The value the action must leave.
    uint32_t after;
};

class UpdateVersionActions : public testing::TestWithParam<VersionCase> {
  protected:
    stwtest::TempRoot root_;
};

TEST_P(UpdateVersionActions, CountFromWhatIsStored) {
    // Writing to HKLM needs root.
    STWK_REQUIRE_ROOT();
    const VersionCase& c = GetParam();
    if (c.before) {
        ASSERT_TRUE(common::WriteRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath,
                                               c.key, setup::kUpdateVersionValue, *c.before));
    }
    auto result = Runner(c.action);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(MachineVersion(c.key), c.after);
}

// A missing value counts from nothing to 1, and a stored n becomes n+1 (41 to 42, 6 to 7), for
// both the defaults key and the server key.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateVersionActions,
    testing::Values(
        VersionCase{"IncrementDefaultSettingsUpdateVersion", u"DefaultSettings", std::nullopt, 1},
        VersionCase{"IncrementDefaultSettingsUpdateVersion", u"DefaultSettings", 41, 42},
        VersionCase{"IncrementServerSettingsUpdateVersion", u"DravESettings", std::nullopt, 1},
        VersionCase{"IncrementServerSettingsUpdateVersion", u"DravESettings", 6, 7}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

class RunnerActions : public testing::Test {
  protected:
    // Every runner test needs root.
    void SetUp() override { STWK_REQUIRE_ROOT(); }
    stwtest::TempRoot root_;
};

// The copy goes to the installing user: the caller, or for root the user sudo names; a missing
// defaults' version is copied as 0, and without a named user nothing is written.
TEST_F(RunnerActions, CopyGoesToTheInstallingUser) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_FALSE(stwtest::PrepareHomeUnderRoot(alice).empty());

    // No defaults version has been stored in this fresh root, so the value copied for the user is
    // 0.
    auto as_alice = Runner("CopyDefaultSettingsUpdateVersion", alice);
    EXPECT_EQ(as_alice.exit_code, 0) << as_alice.err;
    EXPECT_EQ(UserVersion(alice), 0u);

    // Root installing for itself: nothing to copy, and nothing said as if it were a fault.
    auto unnamed = Runner("CopyDefaultSettingsUpdateVersion");
    EXPECT_EQ(unnamed.exit_code, 0) << unnamed.err;
    // The run must not only succeed but also print nothing to stderr.
    EXPECT_EQ(unnamed.err, "");

    ASSERT_TRUE(common::WriteRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath,
                                           u"DefaultSettings", setup::kUpdateVersionValue, 9));
    // SUDO_UID is set in this process only around this one run, so it reaches that child and no
    // later one.
    setenv("SUDO_UID", std::to_string(alice.uid).c_str(), 1);
    auto sudo = Runner("CopyDefaultSettingsUpdateVersion");
    unsetenv("SUDO_UID");
    EXPECT_EQ(sudo.exit_code, 0) << sudo.err;
    // The 9 stored for the defaults replaces the 0 copied earlier.
    EXPECT_EQ(UserVersion(alice), 9u);
}

TEST_F(RunnerActions, RegisteringTwiceListsTheProviderOnceAndFirst) {
    platform::crypt::MachineProviderList list;
    // The list starts with the provider second, behind another DLL.
    ASSERT_EQ(list.Write(X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC,
                         {u"other.dll", u"stellcapi.dll"}),
              platform::kErrorSuccess);
    // Registering moves the provider to the front without a second entry, and doing it again
    // changes nothing.
    for (int round = 0; round < 2; ++round) {
        auto result = Runner("RegisterStellcapiDll");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Providers(), (std::vector<std::u16string>{u"stellcapi.dll", u"other.dll"}));
    }
    // Unregistering removes only the provider, and a second unregister still succeeds with the
    // list unchanged.
    for (int round = 0; round < 2; ++round) {
        auto result = Runner("UnregisterStellcapiDll");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Providers(), std::vector<std::u16string>{u"other.dll"});
    }
}

// A failed action is a failure for the script that runs it, with the reason printed.
TEST_F(RunnerActions, FailuresExitNonZeroWithTheReason) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_TRUE(common::WriteRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath,
                                           u"DefaultSettings", setup::kUpdateVersionValue, 3));
    // Run as the unprivileged test user, both actions fail with kFailed, and stderr names the
    // action followed by "failed".
    for (const char* action : {"IncrementDefaultSettingsUpdateVersion", "RegisterStellcapiDll"}) {
        auto result = Runner(action, alice);
        EXPECT_EQ(result.exit_code, kFailed) << action;
        EXPECT_NE(result.err.find(std::string(action) + " failed"), std::string::npos)
            << result.err;
    }
    // The failed increment left the stored 3 unchanged.
    EXPECT_EQ(MachineVersion(u"DefaultSettings"), 3u);
    EXPECT_EQ(Runner("NoSuchAction").exit_code, kUsage);
    EXPECT_EQ(Runner("").exit_code, kUsage);
}

// A failed step names its real cause: a settings file that is not there, a service that is not
// installed, a registry that another process holds.
TEST_F(RunnerActions, FailuresNameTheirRealCause) {
    // Importing from a path that does not exist must report the missing file and not invalid data.
    auto missing = stwtest::RunCommand({stwtest::BuildTool("setup/stellinst-run"), "ImportSettings",
                                        "defaults", (root_ / "no-such.cfg").string()});
    EXPECT_EQ(missing.exit_code, kFailed);
    EXPECT_NE(missing.err.find("cannot find the file"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find("data is invalid"), std::string::npos) << missing.err;

    // No service is installed in the private root, so starting it fails with the service manager's
    // "does not exist" reason.
    auto no_service = Runner("StartService");
    EXPECT_EQ(no_service.exit_code, kFailed);
    EXPECT_NE(no_service.err.find("does not exist as an installed service"), std::string::npos)
        << no_service.err;

    // Another writer holds the machine hive for the whole of the step's wait.
    ASSERT_TRUE(common::WriteRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath,
                                           u"DefaultSettings", setup::kUpdateVersionValue, 3));
    const fs::path settings_file = root_ / "defaults.cfg";
    // A real settings file is saved first, so the import below can fail only because of the lock.
    ASSERT_TRUE(settings::Settings().SaveToLocation(platform::Utf8ToUtf16(settings_file.string())));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "var/lib/stellwick/registry/machine.hive").c_str(), &db),
              SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock on the hive at once, and every other writer stays
    // blocked until ROLLBACK.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // Both runs happen while the lock is held; the lock is released only after both have returned.
    auto locked = Runner("IncrementDefaultSettingsUpdateVersion");
    auto import_locked =
        stwtest::RunCommand({stwtest::BuildTool("setup/stellinst-run"), "ImportSettings",
                             "defaults", settings_file.string()});
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(locked.exit_code, kFailed);
    EXPECT_NE(locked.err.find("in use"), std::string::npos) << locked.err;
    EXPECT_EQ(locked.err.find("Access is denied"), std::string::npos) << locked.err;
    EXPECT_EQ(import_locked.exit_code, kFailed);
    EXPECT_NE(import_locked.err.find("in use"), std::string::npos) << import_locked.err;
    EXPECT_EQ(import_locked.err.find("Access is denied"), std::string::npos) << import_locked.err;
    // The blocked increment changed nothing.
    EXPECT_EQ(MachineVersion(u"DefaultSettings"), 3u);
}

// Only the front ends of the install folder stop; a program of the same name elsewhere runs on.
TEST_F(RunnerActions, StopProcessesEndsTheFrontEndsOfTheInstallFolder) {
    const fs::path install = root_ / "usr/lib/stellwick";
    const fs::path elsewhere = root_ / "opt/other";
    for (const fs::path& folder : {install, elsewhere}) {
        fs::create_directories(folder);
        // Copies of /bin/sleep under the front ends' names give processes whose image paths lie in
        // each folder.
        for (const char* image : {"stellcon", "monitor", "stellprobe"})
            fs::copy_file("/bin/sleep", folder / image);
    }
    stwtest::ChildProcess ours[3], other;
    int index = 0;
    for (const char* image : {"stellcon", "monitor", "stellprobe"})
        ASSERT_TRUE(ours[index++].Start({(install / image).string(), "300"}));
    ASSERT_TRUE(other.Start({(elsewhere / "monitor").string(), "300"}));
    // Each exec has happened once its image shows.
    for (int i = 0; i < 500 && common::FindProcessByPath(install, "stellprobe") == 0; ++i)
        std::this_thread::sleep_for(10ms);

    // With no install path stored, the action succeeds but stops nothing.
    auto without_path = Runner("DoStopProcesses");
    EXPECT_EQ(without_path.exit_code, 0) << without_path.err;
    EXPECT_NE(common::FindProcessByPath(install, "monitor"), 0);

    // Storing the install path under the system key tells the action which folder's programs to
    // stop.
    ASSERT_TRUE(common::WriteRegistryString(reg::Root::LocalMachine, platform::kSystemKeyPath, u"",
                                            platform::kInstallPathValue,
                                            platform::Utf8ToUtf16(install.string())));
    auto result = Runner("DoStopProcesses");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (auto& child : ours)
        EXPECT_EQ(child.Wait(10s), 128 + SIGKILL);
    // The program of the same name in the other folder still runs, with the same pid.
    EXPECT_EQ(common::FindProcessByPath(elsewhere, "monitor"), other.pid());
}

// The packages' presence as the test sets it.
class GivenPresence : public setup::ProductPresence {
  public:
    GivenPresence(bool defaults, bool main, bool server)
        : defaults_(defaults), main_(main), server_(server) {}
    // The main flag answers for kUserSettings.
    bool IsPresent(setup::Product product) override {
        switch (product) {
            case setup::Product::kDefaultSettings:
                return defaults_;
            case setup::Product::kUserSettings:
                return main_;
            case setup::Product::kServerSettings:
                return server_;
        }
        // Any value outside the switch counts as absent.
        return false;
    }

  private:
    bool defaults_, main_, server_;
};

struct PresenceCase {
    bool defaults, main, server;
};

// Any failure to open the key for reading counts as absent. An empty subkey tests the system key
// itself.
bool KeyExists(std::u16string_view subkey) {
    reg::Key key;
    return common::OpenRegistryKey(key, reg::Root::LocalMachine, platform::kSystemKeyPath, subkey,
                                   reg::Access::Read) == platform::kErrorSuccess;
}

// Files made as `owner` (a planted link keeps its owner too).
void Own(const fs::path& path, const stwtest::TestUser& owner) {
    // lchown changes the owner of a link itself and leaves its target alone.
    ASSERT_EQ(lchown(path.c_str(), owner.uid, owner.gid), 0) << path;
}
// Creates each folder of the relative path in turn and gives every one of them to the owner, not
// only the last. A folder that already exists is given to the owner again.
void MakeFolders(const fs::path& home, const fs::path& relative, const stwtest::TestUser& owner) {
    fs::path at = home;
    for (const auto& part : relative) {
        at /= part;
        fs::create_directory(at);
        Own(at, owner);
    }
}
void MakeFile(const fs::path& file, const stwtest::TestUser& owner) {
    // The file's content does not matter; only whether it survives is checked.
    stwtest::WriteFileBytes(file, "kept\n");
    Own(file, owner);
}

class UninstallCleanup : public testing::TestWithParam<PresenceCase> {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
        // The user found by the macro is kept for the test body.
        alice_ = alice;
        home_ = stwtest::PrepareHomeUnderRoot(alice);
        ASSERT_FALSE(home_.empty());
        // Alice's settings key and folders, beside another product of the maker.
        {
            // The braces end the impersonation's scope before the files are made as root.
            platform::Impersonation as(alice.uid, alice.gid);
            ASSERT_TRUE(common::WriteRegistryDword(reg::Root::CurrentUser, platform::kSystemKeyPath,
                                                   u"Settings", setup::kUpdateVersionValue, 4));
        }
        // A log file in the user's product folder, and a sibling folder of another product that
        // must always survive.
        MakeFolders(home_, ".local/share/Tallowmere/Stellwick/Logs", alice);
        MakeFile(home_ / ".local/share/Tallowmere/Stellwick/Logs/STWK_Log_Good.txt", alice);
        MakeFolders(home_, ".config/Tallowmere/OtherProduct", alice);
        // The machine's keys and folder, and another product's key.
        for (std::u16string_view key :
             {u"DefaultSettings", u"DravESettings", u"Monitor", u"ManagementConsole"})
            ASSERT_TRUE(common::WriteRegistryDword(reg::Root::LocalMachine,
                                                   platform::kSystemKeyPath, key, u"Value", 1));
        // The machine's data folder inside the private root.
        fs::create_directories(root_ / "var/lib/stellwick/Tallowmere/Stellwick/CRLs");
    }

    stwtest::TempRoot root_;
    stwtest::TestUser alice_;
    fs::path home_;
};

TEST_P(UninstallCleanup, SparesWhatAPresentPackageOwns) {
    const PresenceCase& c = GetParam();
    GivenPresence presence(c.defaults, c.main, c.server);
    EXPECT_EQ(setup::UninstallCleanup(presence), platform::kErrorSuccess);

    // The defaults key stays while the defaults or main package is present. The server key stays
    // only with the server package. Monitor and ManagementConsole stay only with main. The system
    // key itself stays while any package is present.
    EXPECT_EQ(KeyExists(u"DefaultSettings"), c.defaults || c.main);
    EXPECT_EQ(KeyExists(u"DravESettings"), c.server);
    EXPECT_EQ(KeyExists(u"Monitor"), c.main);
    EXPECT_EQ(KeyExists(u"ManagementConsole"), c.main);
    EXPECT_EQ(KeyExists(u""), c.defaults || c.main || c.server);
    // The user's settings value and folders stay only with main, the other product's folder always
    // stays, and the machine folder stays while any package is present.
    EXPECT_EQ(UserVersion(alice_).has_value(), c.main);
    EXPECT_EQ(fs::exists(home_ / ".local/share/Tallowmere/Stellwick/Logs/STWK_Log_Good.txt"),
              c.main);
    EXPECT_EQ(fs::exists(home_ / ".local/share/Tallowmere"), c.main);
    EXPECT_TRUE(fs::exists(home_ / ".config/Tallowmere/OtherProduct"));
    EXPECT_EQ(fs::exists(root_ / "var/lib/stellwick/Tallowmere"), c.defaults || c.main || c.server);
}

// No package, each package alone, and all three: five of the eight combinations.
INSTANTIATE_TEST_SUITE_P(Table, UninstallCleanup,
                         testing::Values(PresenceCase{false, false, false},
                                         PresenceCase{true, false, false},
                                         PresenceCase{false, true, false},
                                         PresenceCase{false, false, true},
                                         PresenceCase{true, true, true}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// Links a user planted in their home lead the clean-up nowhere: they are deleted as links (or
// left), never followed, and the files they point at survive. Root's own home is a system
// account's and is not touched.
TEST(UninstallCleanupLinks, FollowsNoLinkAndSkipsSystemAccounts) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::TempRoot root;
    const fs::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    const fs::path bob_home = stwtest::PrepareHomeUnderRoot(bob);
    ASSERT_FALSE(alice_home.empty());
    ASSERT_FALSE(bob_home.empty());
    // Root's files that the links point at.
    const fs::path secrets = root / "etc/secrets";
    fs::create_directories(secrets / "Stellwick");
    stwtest::WriteFileBytes(secrets / "Stellwick/keep", "root's\n");
    // Root-owned files inside the private root that the planted links point at.
    stwtest::WriteFileBytes(secrets / "file", "root's\n");

    // Alice: a real folder holding a link to root's file; her local "Tallowmere" is a link.
    MakeFolders(alice_home, ".config/Tallowmere/Stellwick", alice);
    // A link inside a real folder the user owns.
    fs::create_symlink(secrets / "file", alice_home / ".config/Tallowmere/Stellwick/link");
    Own(alice_home / ".config/Tallowmere/Stellwick/link", alice);
    MakeFolders(alice_home, ".local/share", alice);
    // The user's product folder under .local/share is itself a link to root's secrets folder.
    fs::create_symlink(secrets, alice_home / ".local/share/Tallowmere");
    Own(alice_home / ".local/share/Tallowmere", alice);
    // Bob: "Stellwick" itself is a link to a folder of root's.
    MakeFolders(bob_home, ".config/Tallowmere", bob);
    // In the second user's home, the product's own folder is a link to root's folder.
    fs::create_symlink(secrets / "Stellwick", bob_home / ".config/Tallowmere/Stellwick");
    Own(bob_home / ".config/Tallowmere/Stellwick", bob);
    // Root (a system account) has a folder of the system's own.
    fs::create_directories(root / "root/.config/Tallowmere/Stellwick");

    // No package is present, so everything the clean-up may remove is removed.
    GivenPresence none(false, false, false);
    EXPECT_EQ(setup::UninstallCleanup(none), platform::kErrorSuccess);

    // The files the links pointed at are unchanged.
    EXPECT_EQ(stwtest::ReadFileBytes(secrets / "file"), "root's\n");
    EXPECT_EQ(stwtest::ReadFileBytes(secrets / "Stellwick/keep"), "root's\n");
    // The user's real .config product folder is gone, together with the link inside it.
    EXPECT_FALSE(fs::exists(alice_home / ".config/Tallowmere"));
    // The link at .local/share is left as a link and is not followed.
    EXPECT_TRUE(fs::is_symlink(alice_home / ".local/share/Tallowmere"));
    // symlink_status is used so that a link still there counts as existing even when it dangles;
    // nothing of the second user's folder remains.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bob_home / ".config/Tallowmere")));
    // Root's folder survives.
    EXPECT_TRUE(fs::exists(root / "root/.config/Tallowmere/Stellwick"));
}

}  // namespace
