/*
 * Root-only tests of where settings are loaded from and how each scope chooses between registry
 * keys, cfg files waiting to be imported, and built-in values. Each test stores settings whose
 * MaxCacheLife holds a marker, calls a loader, then reads MaxCacheLife back to tell which source
 * won. Between a user's settings and the defaults, UpdateVersion decides. The tests attach the
 * test users' hives under their SIDs before saving and detach them at the end. Files are given
 * owners and modes to check which imports are accepted. The last group drives a
 * UserSettingsContext subclass through RefreshSettingsIfStale to check when it reloads and where
 * from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/settings/registry_archive.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/user_settings_context.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/registry/registry.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Marker values of MaxCacheLife that tell where loaded settings came from.
constexpr uint32_t kBuiltIn = 60;
// The markers differ from kBuiltIn and from each other, so a single read of MaxCacheLife names
// exactly one source.
constexpr uint32_t kFromUser = 111;
constexpr uint32_t kFromDefaults = 222;
constexpr uint32_t kFromBob = 333;

// The key path under a hive root; tests open it directly to set the ReloadSettings value.
constexpr std::u16string_view kSettingsKey = u"Software\\Tallowmere\\Quorvane\\Settings";

// Builds the location of a user's settings under the users' root from that user's SID text, not
// from the current user.
std::u16string SidLocation(uid_t uid) {
    return settings::UsersSettingsLocation(platform::SidText(uid));
}

// A location counts as present only when a fresh Settings loads from it. A key that exists but
// fails to load also reads as false.
bool KeyExists(std::u16string_view location) {
    settings::Settings probe;
    return static_cast<bool>(probe.LoadFromLocation(location));
}

// Saves settings that are built-in except for the marker and UpdateVersion. An ASSERT failure
// inside this void helper returns only from the helper, so the caller keeps running.
void SaveMarker(std::u16string_view location, uint32_t marker, int32_t update_version) {
    settings::Settings s;
    s.SetMaxCacheLife(marker);
    s.SetUpdateVersion(update_version);
    ASSERT_TRUE(s.SaveToLocation(location));
}

// A settings file owned by `uid` with mode `mode`.
void SaveMarkerFile(const fs::path& file, uint32_t marker, int32_t update_version, uid_t uid,
                    mode_t mode = 0644) {
    // Folders and the file are first made as root. The file is then handed to uid, and passing gid
    // -1 leaves its group unchanged.
    fs::create_directories(file.parent_path());
    SaveMarker(file.u16string(), marker, update_version);
    ASSERT_EQ(::chown(file.c_str(), uid, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// Chowns each level from top down to top/below, one path part at a time, but never top itself. For
// example, below ".config/A/B" chowns top/.config, then top/.config/A, then top/.config/A/B.
void ChownTree(const fs::path& top, const fs::path& below, uid_t uid, gid_t gid) {
    fs::path path = top;
    for (const auto& part : below) {
        path /= part;
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    }
}

class SettingsLocationsTest : public testing::Test {
  protected:
    // Root is needed to chown files, attach other users' hives and write machine keys. The common
    // app-data folder is created so that default and system cfg files can be saved there.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (CI runs as root)";
        fs::create_directories(platform::CommonAppData() / "Tallowmere" / "Stellwick");
    }
    // The cfg file for the defaults scope, which the default-settings loaders import from.
    fs::path DefaultFile() { return settings::DefaultSettingsFile(); }
    stwtest::TempRoot root_;
};

// -- precedence --------------------------------------------------------------------------------

enum class Where { kNone, kRegistry, kFile };

// One row of the precedence table: where the user's and the defaults' settings are stored, and
// their UpdateVersions. A version is ignored when its Where is kNone.
struct PrecedenceCase {
    const char* name;
    Where user;
    int32_t user_version;
    Where defaults;
    int32_t defaults_version;
    uint32_t expected;      // the marker of the settings that win
    bool user_key_remains;  // alice's key is there afterwards
};

class SettingsPrecedence : public SettingsLocationsTest,
                           public testing::WithParamInterface<PrecedenceCase> {};

// Alice's settings are weighed against the defaults; Bob's, loaded alongside, stay his own.
TEST_P(SettingsPrecedence, ChoosesByWhereAndUpdateVersion) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    const PrecedenceCase& c = GetParam();
    fs::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    fs::path bob_home = stwtest::PrepareHomeUnderRoot(bob);
    const std::u16string alice_sid = platform::SidText(alice.uid);
    const std::u16string bob_sid = platform::SidText(bob.uid);
    // Both hives are attached so that SID locations resolve for both users.
    ASSERT_EQ(reg::AttachUserHive(alice_sid, alice.uid), platform::kErrorSuccess);
    ASSERT_EQ(reg::AttachUserHive(bob_sid, bob.uid), platform::kErrorSuccess);

    // Bob's key gets UpdateVersion 9, higher than any defaults version in the table, so his
    // settings are expected to survive every row.
    SaveMarker(SidLocation(bob.uid), kFromBob, 9);
    fs::path alice_file = settings::UserSettingsFile(alice_home);
    // A kRegistry user gets a key under alice's SID. A kFile user gets a cfg file in her home
    // owned by her, and the folders from .config down are handed to her as well.
    if (c.user == Where::kRegistry)
        SaveMarker(SidLocation(alice.uid), kFromUser, c.user_version);
    if (c.user == Where::kFile) {
        SaveMarkerFile(alice_file, kFromUser, c.user_version, alice.uid);
        ChownTree(alice_home, ".config/Tallowmere/Stellwick", alice.uid, alice.gid);
    }
    if (c.defaults == Where::kRegistry)
        SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, c.defaults_version);
    // A defaults file is owned by root, the owner the machine scopes are expected to require.
    if (c.defaults == Where::kFile)
        SaveMarkerFile(DefaultFile(), kFromDefaults, c.defaults_version, 0);

    auto chosen = settings::LoadUserSettings(alice_home, SidLocation(alice.uid), alice.uid);
    EXPECT_EQ(chosen->GetMaxCacheLife(), c.expected);
    // IsDefault is expected whenever anything other than the user's marker wins, including the
    // built-in row.
    EXPECT_EQ(chosen->IsDefault(), c.expected != kFromUser);
    // Where the defaults win or the user has nothing, alice's key is expected to be gone. For
    // example, registry_lower (user 2 < defaults 3) leaves no key.
    EXPECT_EQ(KeyExists(SidLocation(alice.uid)), c.user_key_remains);
    // Both waiting files are expected to be consumed by the load in every row, even when the other
    // scope's settings win.
    EXPECT_FALSE(fs::exists(alice_file));
    EXPECT_FALSE(fs::exists(DefaultFile()));
    // The home folders are the user's, made as the user.
    struct stat st {};
    // The loader is expected to create the log folder in her home owned by alice rather than root,
    // and to report exactly that path as HomeLogDir.
    fs::path logs = alice_home / ".local/share/Tallowmere/Stellwick/Logs";
    ASSERT_EQ(::stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_EQ(chosen->HomeLogDir(), logs.u16string());

    // Loading bob after alice checks that her load did not touch his key.
    auto bobs = settings::LoadUserSettings(bob_home, SidLocation(bob.uid), bob.uid);
    EXPECT_EQ(bobs->GetMaxCacheLife(), kFromBob);
    EXPECT_TRUE(KeyExists(SidLocation(bob.uid)));

    reg::DetachUserHive(alice_sid);
    reg::DetachUserHive(bob_sid);
}

// Rows are named by their case. defaults_imported (user key 2, defaults file 3) expects the user
// to win, unlike registry_lower with the same versions. both_imported_lower (file 2 against file
// 3) expects the defaults. nothing_at_all expects kBuiltIn.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPrecedence,
    testing::Values(
        PrecedenceCase{"registry_lower", Where::kRegistry, 2, Where::kRegistry, 3, kFromDefaults,
                       false},
        PrecedenceCase{"registry_equal", Where::kRegistry, 3, Where::kRegistry, 3, kFromUser, true},
        PrecedenceCase{"registry_higher", Where::kRegistry, 4, Where::kRegistry, 3, kFromUser,
                       true},
        PrecedenceCase{"user_imported_lower", Where::kFile, 2, Where::kRegistry, 3, kFromDefaults,
                       false},
        PrecedenceCase{"user_imported_equal", Where::kFile, 3, Where::kRegistry, 3, kFromUser,
                       true},
        PrecedenceCase{"defaults_imported", Where::kRegistry, 2, Where::kFile, 3, kFromUser, true},
        PrecedenceCase{"both_imported_lower", Where::kFile, 2, Where::kFile, 3, kFromDefaults,
                       false},
        PrecedenceCase{"both_imported_higher", Where::kFile, 4, Where::kFile, 3, kFromUser, true},
        PrecedenceCase{"user_key_missing", Where::kNone, 0, Where::kRegistry, 3, kFromDefaults,
                       false},
        PrecedenceCase{"nothing_at_all", Where::kNone, 0, Where::kNone, 0, kBuiltIn, false},
        PrecedenceCase{"defaults_missing", Where::kRegistry, 1, Where::kNone, 0, kFromUser, true}),
    [](const testing::TestParamInfo<PrecedenceCase>& p) { return std::string(p.param.name); });

// -- settings that cannot be read ---------------------------------------------------------------

enum class Damage { kUserNewer, kUserHive, kDefaultsNewerForAUserWithout, kSystemDamaged };

// One unreadable case: the damage the test creates and the LoadOutcome expected in the result.
struct UnreadableCase {
    const char* name;
    Damage damage;
    settings::LoadOutcome outcome;
};

class UnreadableSettings : public SettingsLocationsTest,
                           public testing::WithParamInterface<UnreadableCase> {};

// What is stored but cannot be read is reported as such, never as "nothing stored": the loader
// hands back the defaults that apply instead, and leaves what is stored (and any settings file
// waiting to be imported) as it is.
TEST_P(UnreadableSettings, AreReportedAndLeftAsTheyAre) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const UnreadableCase& c = GetParam();
    const fs::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 5);
    settings::LoadResult result;
    std::unique_ptr<settings::Settings> loaded;
    fs::path kept;  // a file that must stay as it is
    std::string kept_bytes;
    // Saves the user marker with UpdateVersion 1 and then writes SettingsVersion 4 into the same
    // key. The test expects a loader to report such a key as kNewerVersion and not read it.
    const auto newer = [](std::u16string_view location) {
        SaveMarker(location, kFromUser, 1);
        settings::RegistryLocation parsed = settings::ParseRegistryLocation(location);
        reg::Key key;
        ASSERT_EQ(reg::Key::Open(parsed.root, parsed.path, reg::Access::Write, key),
                  platform::kErrorSuccess);
        ASSERT_EQ(key.SetDword(u"SettingsVersion", 4), platform::kErrorSuccess);
    };
    switch (c.damage) {
        case Damage::kUserNewer: {
            // Impersonating alice makes CurrentUserSettingsLocation resolve to her hive. The
            // impersonation is scoped to this case's block.
            platform::Impersonation as_alice(alice.uid, alice.gid);
            ASSERT_TRUE(as_alice.ok());
            newer(settings::CurrentUserSettingsLocation());
            break;
        }
        case Damage::kUserHive: {
            platform::Impersonation as_alice(alice.uid, alice.gid);
            ASSERT_TRUE(as_alice.ok());
            SaveMarker(settings::CurrentUserSettingsLocation(), kFromUser, 1);
            // The marker is saved first, and then her current-user hive file is overwritten with
            // 4096 'x' bytes. The hive is present but cannot be read, and its bytes must come out
            // of the load unchanged.
            kept = reg::HiveFile(reg::Root::CurrentUser);
            kept_bytes = std::string(4096, 'x');
            stwtest::WriteFileBytes(kept, kept_bytes);
            break;
        }
        case Damage::kDefaultsNewerForAUserWithout:
            // The defaults key is marked newer than the loader reads, and a root-owned defaults
            // file waits beside it. Alice has no settings of her own, and the waiting file must
            // not be imported over the unread key.
            newer(settings::DefaultSettingsLocation());
            SaveMarkerFile(DefaultFile(), kFromUser, 1, 0);
            kept = DefaultFile();
            kept_bytes = stwtest::ReadFileBytes(kept);
            break;
        case Damage::kSystemDamaged: {
            reg::Key key;
            // Writes a marker DWORD into a separate machine key and saves a system cfg file.
            // LoadSystemSettings runs inside this case, so the user load below is skipped for it.
            ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine,
                                       u"Software\\Tallowmere\\Quorvane\\DravESettings", key),
                      platform::kErrorSuccess);
            ASSERT_EQ(key.SetDword(u"MaxCacheLife", kFromUser), platform::kErrorSuccess);
            SaveMarkerFile(settings::SystemSettingsFile(), kFromUser, 1, 0);
            kept = settings::SystemSettingsFile();
            kept_bytes = stwtest::ReadFileBytes(kept);
            loaded = settings::LoadSystemSettings(&result);
            break;
        }
    }
    // All other cases load alice's settings through the current-user location, filling result.
    if (!loaded) {
        loaded = settings::LoadUserSettings(alice_home, settings::CurrentUserSettingsLocation(),
                                            alice.uid, &result);
    }
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_TRUE(result.Unreadable());
    // Whatever comes back must be the applicable defaults, never the unread or damaged marker.
    EXPECT_NE(loaded->GetMaxCacheLife(), kFromUser);
    if (!kept.empty()) {
        EXPECT_EQ(stwtest::ReadFileBytes(kept), kept_bytes);
    }
    if (c.damage == Damage::kUserNewer) {
        // The defaults' higher UpdateVersion does not remove settings that were not read.
        platform::Impersonation as_alice(alice.uid, alice.gid);
        // This read runs as alice because the key lives in her current-user hive; it shows the
        // stored UpdateVersion 1 is still there.
        EXPECT_EQ(settings::ReadUpdateVersion(settings::CurrentUserSettingsLocation()), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableSettings,
    testing::Values(
        UnreadableCase{"user_newer", Damage::kUserNewer, settings::LoadOutcome::kNewerVersion},
        UnreadableCase{"user_hive", Damage::kUserHive, settings::LoadOutcome::kDamagedHive},
        UnreadableCase{"defaults_newer_for_a_user_without", Damage::kDefaultsNewerForAUserWithout,
                       settings::LoadOutcome::kNewerVersion},
        UnreadableCase{"system_damaged", Damage::kSystemDamaged, settings::LoadOutcome::kDamaged}),
    [](const testing::TestParamInfo<UnreadableCase>& p) { return std::string(p.param.name); });

// -- imports -----------------------------------------------------------------------------------

// The installer makes keys that hold only an UpdateVersion: they count as missing, and the
// larger UpdateVersion is kept.
TEST_F(SettingsLocationsTest, KeyWithOnlyAnUpdateVersionTakesTheImport) {
    // The key holds only UpdateVersion 5, and the file holds the defaults marker with
    // UpdateVersion 2. The file is imported, the larger version 5 is kept in both the loaded
    // settings and the key, and the file is removed.
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine,
                               u"Software\\Tallowmere\\Quorvane\\DefaultSettings", key),
              platform::kErrorSuccess);
    // The result is not checked; the loader's expectations below show whether the write landed.
    key.SetDword(u"UpdateVersion", 5);
    SaveMarkerFile(DefaultFile(), kFromDefaults, 2, 0);
    // origin starts as kBuiltIn so that the expected kImported can only come from the loader.
    settings::SettingsOrigin origin = settings::SettingsOrigin::kBuiltIn;
    auto defaults = settings::LoadDefaultSettings(&origin);
    EXPECT_EQ(origin, settings::SettingsOrigin::kImported);
    EXPECT_EQ(defaults->GetMaxCacheLife(), kFromDefaults);
    EXPECT_EQ(defaults->GetUpdateVersion(), 5);
    EXPECT_EQ(settings::ReadUpdateVersion(settings::DefaultSettingsLocation()), 5);
    EXPECT_FALSE(fs::exists(DefaultFile()));
    EXPECT_TRUE(defaults->IsDefault());
}

TEST_F(SettingsLocationsTest, AKeyWithSettingsIsNotOverwrittenByAFile) {
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 1);
    SaveMarkerFile(DefaultFile(), kFromUser, 9, 0);
    // Import is refused because the key already holds settings, even though the file's
    // UpdateVersion 9 is higher than the key's 1.
    EXPECT_FALSE(settings::ImportCfgToRegistry(DefaultFile(), settings::DefaultSettingsLocation()));
    settings::SettingsOrigin origin = settings::SettingsOrigin::kBuiltIn;
    auto defaults = settings::LoadDefaultSettings(&origin);
    EXPECT_EQ(origin, settings::SettingsOrigin::kRegistry);
    EXPECT_EQ(defaults->GetMaxCacheLife(), kFromDefaults);
    // A file left over beside a loaded key goes.
    EXPECT_FALSE(fs::exists(DefaultFile()));
}

// One untrusted-file row: the owner, the file's mode, and the mode of the folder that holds it.
struct UntrustedCase {
    const char* name;
    bool owned_by_user;
    mode_t file_mode;
    mode_t folder_mode;
};

class SettingsUntrustedMachineFile : public SettingsLocationsTest,
                                     public testing::WithParamInterface<UntrustedCase> {};

// Into the machine's scopes only files that root alone can have written are imported.
TEST_P(SettingsUntrustedMachineFile, IsNotImportedAndStays) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const UntrustedCase& c = GetParam();
    fs::path folder = platform::CommonAppData();
    fs::path file = folder / "default.cfg";
    // Mode and owner are applied after saving, and the folder's mode is changed after that, so the
    // file itself is always written.
    SaveMarkerFile(file, kFromUser, 1, c.owned_by_user ? alice.uid : 0, c.file_mode);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    settings::ImportCommonCfgFiles();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(KeyExists(settings::DefaultSettingsLocation()));
    // Restores the folder for later tests. This runs only if the asserts above passed.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// Each row breaks exactly one rule: a non-root owner, 0646 (others may write), 0664 (group may
// write), or a 0777 folder.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsUntrustedMachineFile,
    testing::Values(UntrustedCase{"owned_by_a_user", true, 0644, 0755},
                    UntrustedCase{"writable_by_others", false, 0646, 0755},
                    UntrustedCase{"writable_by_group", false, 0664, 0755},
                    UntrustedCase{"in_a_folder_others_write", false, 0644, 0777}),
    [](const testing::TestParamInfo<UntrustedCase>& p) { return std::string(p.param.name); });

// A single call is expected to import default.cfg into the defaults scope and system.cfg into the
// system scope, removing both files.
TEST_F(SettingsLocationsTest, ServiceImportsCommonFilesIntoBothMachineScopes) {
    fs::path common = platform::CommonAppData();
    SaveMarkerFile(common / "default.cfg", kFromDefaults, 1, 0);
    SaveMarkerFile(common / "system.cfg", kFromUser, 1, 0);
    settings::ImportCommonCfgFiles();
    EXPECT_FALSE(fs::exists(common / "default.cfg"));
    EXPECT_FALSE(fs::exists(common / "system.cfg"));
    auto system = settings::LoadSystemSettings();
    EXPECT_EQ(system->GetMaxCacheLife(), kFromUser);
    EXPECT_FALSE(system->IsDefault());
    EXPECT_EQ(system->GetLocation(), settings::SystemSettingsLocation());
    EXPECT_EQ(settings::LoadDefaultSettings()->GetMaxCacheLife(), kFromDefaults);
}

TEST_F(SettingsLocationsTest, SystemSettingsImportTheirFileOnce) {
    // LoadSystemSettings imports the waiting system file itself, with no prior
    // ImportCommonCfgFiles call.
    SaveMarkerFile(settings::SystemSettingsFile(), kFromUser, 1, 0);
    auto system = settings::LoadSystemSettings();
    EXPECT_EQ(system->GetMaxCacheLife(), kFromUser);
    EXPECT_FALSE(system->IsDefault());
    EXPECT_FALSE(fs::exists(settings::SystemSettingsFile()));
    EXPECT_TRUE(KeyExists(settings::SystemSettingsLocation()));
}

// A file that does not load stays where it is and the scope falls back.
TEST_F(SettingsLocationsTest, DamagedFileStaysAndDefaultsApply) {
    // A five-byte file that is expected not to load as settings; it is made readable so that only
    // its content fails.
    stwtest::WriteFileBytes(DefaultFile(), std::string("\x03\0\0\0\x01", 5));
    ::chmod(DefaultFile().c_str(), 0644);
    // origin starts at kRegistry so that kBuiltIn can only come from the loader.
    settings::SettingsOrigin origin = settings::SettingsOrigin::kRegistry;
    auto defaults = settings::LoadDefaultSettings(&origin);
    EXPECT_EQ(origin, settings::SettingsOrigin::kBuiltIn);
    EXPECT_EQ(defaults->GetMaxCacheLife(), kBuiltIn);
    // EnableAgent is checked as a second built-in value, showing that the whole object is built-in
    // and not just its marker.
    EXPECT_TRUE(defaults->GetEnableAgent());
    EXPECT_TRUE(fs::exists(DefaultFile()));
}

// -- registry helpers --------------------------------------------------------------------------

TEST_F(SettingsLocationsTest, ReadUpdateVersionGivesZeroWhenAbsent) {
    // With no key stored, the result is 0 rather than an error.
    EXPECT_EQ(settings::ReadUpdateVersion(settings::DefaultSettingsLocation()), 0);
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 12);
    EXPECT_EQ(settings::ReadUpdateVersion(settings::DefaultSettingsLocation()), 12);
}

// The key that the location names goes: for an HKUS location that user's key, never the
// caller's own.
TEST_F(SettingsLocationsTest, DeleteUserSettingsKeyDeletesTheNamedKey) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    std::u16string sid = platform::SidText(alice.uid);
    ASSERT_EQ(reg::AttachUserHive(sid, alice.uid), platform::kErrorSuccess);
    SaveMarker(SidLocation(alice.uid), kFromUser, 1);
    SaveMarker(settings::CurrentUserSettingsLocation(), kFromUser, 1);
    // Deleting an already-deleted key still returns true, so absence counts as success. A location
    // outside the user scopes, such as the defaults, returns false and is left in place.
    EXPECT_TRUE(settings::DeleteUserSettingsKey(SidLocation(alice.uid)));
    EXPECT_FALSE(KeyExists(SidLocation(alice.uid)));
    EXPECT_TRUE(KeyExists(settings::CurrentUserSettingsLocation()));
    EXPECT_TRUE(settings::DeleteUserSettingsKey(SidLocation(alice.uid)));
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 1);
    EXPECT_FALSE(settings::DeleteUserSettingsKey(settings::DefaultSettingsLocation()));
    EXPECT_TRUE(KeyExists(settings::DefaultSettingsLocation()));
    reg::DetachUserHive(sid);
}

TEST_F(SettingsLocationsTest, ReloadRequestIsConsumedOnce) {
    SaveMarker(settings::CurrentUserSettingsLocation(), kFromUser, 1);
    settings::Settings s;
    ASSERT_TRUE(s.LoadFromLocation(settings::CurrentUserSettingsLocation()));
    // With no ReloadSettings value stored, there is no request to consume.
    EXPECT_FALSE(settings::ConsumeReloadRequest(s.GetLocation()));
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Root::CurrentUser, kSettingsKey, reg::Access::Write, key),
              platform::kErrorSuccess);
    key.SetDword(u"ReloadSettings", 1);
    EXPECT_TRUE(settings::ConsumeReloadRequest(s.GetLocation()));
    uint32_t value = 7;
    // value starts at 7, so reading 0 shows the flag was written back as 0 rather than removed.
    key.GetDword(u"ReloadSettings", value);
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(settings::ConsumeReloadRequest(s.GetLocation()));
}

// -- user contexts -----------------------------------------------------------------------------

class TestContext : public settings::UserSettingsContext {
  public:
    // Supplies the user name and profile folder that the base context asks for through the
    // overrides below.
    TestContext(std::u16string user, fs::path profile)
        : user_(std::move(user)), profile_(std::move(profile)) {}
    ~TestContext() override {
        // Detaches any hive the context attached, so a test never leaves one behind.
        if (auto hive = LoadedHiveName())
            reg::DetachUserHive(*hive);
    }
    std::u16string UserName() const override { return user_; }
    fs::path ProfileFolder() const override { return profile_; }

  private:
    std::u16string user_;
    fs::path profile_;
};

// Gives 0 when the context has no snapshot yet, a value no marker uses.
uint32_t Marker(const settings::UserSettingsContext& context) {
    auto snapshot = context.TakeSnapshot();
    return snapshot ? snapshot->GetMaxCacheLife() : 0;
}

// Loads the stored settings and changes only MaxCacheLife, so UpdateVersion and every other value
// stay the same when saved back.
void SetMarkerInKey(std::u16string_view location, uint32_t marker) {
    settings::Settings s;
    ASSERT_TRUE(s.LoadFromLocation(location));
    s.SetMaxCacheLife(marker);
    ASSERT_TRUE(s.SaveToLocation(location));
}

TEST_F(SettingsLocationsTest, UserContextLoadsTheHiveAndReloadsWhenStale) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    std::u16string sid = platform::SidText(alice.uid);
    {
        // The hive is attached only long enough to save, then detached, so the context must attach
        // it itself; LoadedHiveName checks that below.
        ASSERT_EQ(reg::AttachUserHive(sid, alice.uid), platform::kErrorSuccess);
        SaveMarker(SidLocation(alice.uid), kFromUser, 3);
        reg::DetachUserHive(sid);
    }
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 3);

    TestContext context(platform::UserName(alice.uid), home);
    // Before the first refresh the context holds no snapshot.
    EXPECT_EQ(context.TakeSnapshot(), nullptr);
    context.RefreshSettingsIfStale();
    EXPECT_EQ(context.SettingsLocation(), SidLocation(alice.uid));
    EXPECT_EQ(context.LoadedHiveName(), sid);
    EXPECT_EQ(Marker(context), kFromUser);

    // Nothing changed: no reload, even though the key now holds another value.
    SetMarkerInKey(SidLocation(alice.uid), 444);
    context.RefreshSettingsIfStale();
    EXPECT_EQ(Marker(context), kFromUser);

    // A one-shot request reloads once.
    reg::Key key;
    // The key is opened under the users' root by SID, the same key the context's location names.
    ASSERT_EQ(reg::Key::Open(reg::Root::Users, sid + u"\\" + std::u16string(kSettingsKey),
                             reg::Access::Write, key),
              platform::kErrorSuccess);
    key.SetDword(u"ReloadSettings", 1);
    context.RefreshSettingsIfStale();
    EXPECT_EQ(Marker(context), 444u);

    // The installer raises the defaults' UpdateVersion: the defaults win now.
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 4);
    context.RefreshSettingsIfStale();
    EXPECT_EQ(Marker(context), kFromDefaults);
    // The defaults are expected to win at version 4 against her 3, and her key to be deleted, as
    // in the precedence table.
    EXPECT_FALSE(KeyExists(SidLocation(alice.uid)));
}

// The system user is weighed against their own stored UpdateVersion, not the defaults'.
TEST_F(SettingsLocationsTest, SystemContextComparesWithItsOwnUpdateVersion) {
    SaveMarker(settings::SystemSettingsLocation(), kFromUser, 1);
    // The defaults' UpdateVersion 50 is far above the system's 1, yet the system settings are
    // expected to win.
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 50);
    TestContext context(u"SYSTEM", platform::ProfileFolder(0).value_or(fs::path()));
    context.RefreshSettingsIfStale();
    EXPECT_EQ(context.SettingsLocation(), settings::SystemSettingsLocation());
    EXPECT_EQ(Marker(context), kFromUser);

    SetMarkerInKey(settings::SystemSettingsLocation(), 555);
    context.RefreshSettingsIfStale();
    EXPECT_EQ(Marker(context), kFromUser);

    settings::Settings raised;
    ASSERT_TRUE(raised.LoadFromLocation(settings::SystemSettingsLocation()));
    // Raising the system key's own UpdateVersion from 1 to 2 is expected to be seen as stale, and
    // the reload picks up 555.
    raised.SetUpdateVersion(2);
    ASSERT_TRUE(raised.SaveToLocation(settings::SystemSettingsLocation()));
    context.RefreshSettingsIfStale();
    EXPECT_EQ(Marker(context), 555u);
}

TEST_F(SettingsLocationsTest, UnknownUserGetsTheDefaults) {
    SaveMarker(settings::DefaultSettingsLocation(), kFromDefaults, 1);
    // A name expected to resolve to no account. It gets the defaults and an empty settings
    // location.
    TestContext context(u"NOHOST\\nobody-at-all", root_ / "home/nobody");
    context.RefreshSettingsIfStale();
    EXPECT_EQ(Marker(context), kFromDefaults);
    EXPECT_EQ(context.SettingsLocation(), u"");
}

}  // namespace
