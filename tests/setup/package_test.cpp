// The packages on the real machine, with real dpkg: install, reinstall, upgrade, removal and
// purge. Each test purges what it installed and puts back what it moved, also when it fails;
// tests of this kind take a machine-wide lock so that two build trees never overlap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "console/libstellcon/stellcon.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/impersonation.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "setup/package_steps.h"
#include "setup/registry_cleanup.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;

const fs::path kPackages = fs::path(STWK_BUILD_DIR) / "packages";
const fs::path kInstalled = "/usr/lib/stellwick";
const fs::path kConsoleEntry = "/usr/share/applications/stellwick-console.desktop";
const fs::path kProbeEntry = "/usr/share/applications/stellwick-probe.desktop";
const fs::path kMachineData = "/var/lib/stellwick";
const fs::path kSaved = "/var/lib/stellwick.saved-by-package-test";
const fs::path kMachineStore = "/etc/stellwick";
const fs::path kVictim = "/etc/stwk-package-test";
constexpr char kLock[] = "/tmp/stwk-packages.lock";
constexpr char kNoCheck[] = "0x80092012";
// Where the packages leave traces; runtime objects below /run/stellwick/objects belong to
// whatever process holds them and are not looked at.
const fs::path kWatched[] = {"/var/lib/stellwick",       "/run/stellwick",
                             "/etc/systemd/system",      "/var/lib/systemd",
                             "/lib/systemd/system",      "/usr/lib/stellwick",
                             "/usr/share/doc/stellwick", "/usr/share/doc/stellwick-server",
                             "/etc/stellwick",           "/root/.config",
                             "/root/.local/share"};

fs::path Package(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kPackages, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name + "_") && file.ends_with(".deb"))
            return entry.path();
    }
    return {};
}

stwtest::CommandResult Dpkg(std::vector<std::string> args) {
    args.insert(args.begin(), "dpkg");
    return stwtest::RunCommand(args);
}

std::set<std::string> Snapshot(const std::vector<fs::path>& homes) {
    std::set<std::string> paths;
    std::vector<fs::path> roots(std::begin(kWatched), std::end(kWatched));
    roots.insert(roots.end(), homes.begin(), homes.end());
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(root, ec)))
            continue;
        paths.insert(root.string());
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path() == "/run/stellwick/objects") {
                it.disable_recursion_pending();
                continue;
            }
            paths.insert(it->path().string());
        }
    }
    return paths;
}

// The paths only one of the two snapshots has, each marked with its side.
std::string Changes(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string text;
    for (const auto& path : before)
        text += after.count(path) ? "" : "- " + path + "\n";
    for (const auto& path : after)
        text += before.count(path) ? "" : "+ " + path + "\n";
    return text;
}

std::vector<std::u16string> Providers() {
    platform::crypt::MachineProviderList list;
    auto names = list.Read(X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC);
    return names ? *names : std::vector<std::u16string>{{u"<unreadable>"}};
}

std::optional<uint32_t> MachineDword(std::u16string_view subkey, std::u16string_view name) {
    uint32_t value = 0;
    if (!common::ReadRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath, subkey, name,
                                   &value))
        return std::nullopt;
    return value;
}

bool MachineKeyExists(std::u16string_view subkey) {
    reg::Key key;
    return common::OpenRegistryKey(key, reg::Root::LocalMachine, platform::kSystemKeyPath, subkey,
                                   reg::Access::Read) == platform::kErrorSuccess;
}

std::optional<uint32_t> UserVersion(const stwtest::TestUser& user) {
    platform::Impersonation as(user.uid, user.gid);
    uint32_t value = 0;
    if (!as.ok() || !common::ReadRegistryDword(reg::Root::CurrentUser, platform::kSystemKeyPath,
                                               u"Settings", u"UpdateVersion", &value))
        return std::nullopt;
    return value;
}

// Files and folders made as `owner`.
void MakeAs(const stwtest::TestUser& owner, const fs::path& home, const fs::path& relative) {
    fs::path at = home;
    for (const auto& part : relative) {
        at /= part;
        fs::create_directory(at);
        ASSERT_EQ(lchown(at.c_str(), owner.uid, owner.gid), 0);
    }
}

class PackageTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
        alice_ = alice;
        main_ = Package(STWK_MAIN_PACKAGE);
        server_ = Package(STWK_SERVER_PACKAGE);
        ASSERT_FALSE(main_.empty()) << "no package in " << kPackages;
        ASSERT_FALSE(server_.empty()) << "no package in " << kPackages;
        lock_ = open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_, 0);
        ASSERT_EQ(flock(lock_, LOCK_EX), 0);
        if (stwtest::RunCommand({"dpkg-query", "--show", STWK_MAIN_PACKAGE}).exit_code == 0)
            GTEST_SKIP() << "the package " << STWK_MAIN_PACKAGE << " is on this machine already";
        ASSERT_TRUE(std::getenv("STELLWICK_ROOT") == nullptr);
        // The machine's registry of earlier runs is put aside: the test starts as a clean
        // machine would, and gets it back at the end.
        if (fs::exists(kMachineData)) {
            fs::rename(kMachineData, kSaved);
            moved_machine_data_ = true;
        }
        had_machine_store_ = fs::exists(kMachineStore);
        home_ = "/home/" + alice.login;
        if (!fs::exists(home_)) {
            fs::create_directories(home_);
            ASSERT_EQ(chown(home_.c_str(), alice.uid, alice.gid), 0);
            ASSERT_EQ(chmod(home_.c_str(), 0700), 0);
            made_home_ = true;
        }
        before_ = Snapshot({home_});
    }

    void TearDown() override {
        if (lock_ < 0)
            return;
        unsetenv("SUDO_UID");
        Dpkg({"--purge", STWK_DEFAULTS_PACKAGE, STWK_SERVER_PACKAGE, STWK_MAIN_PACKAGE});
        RemovePlanted();
        if (made_home_)
            fs::remove_all(home_);
        if (moved_machine_data_) {
            fs::remove_all(kMachineData);
            fs::rename(kSaved, kMachineData);
        }
        close(lock_);
    }

    // What the test itself put on the machine beside the packages.
    void RemovePlanted() {
        RemoveTestFiles();
        setup::DeleteRegistryTree(reg::Root::LocalMachine, u"Software\\Tallowmere", u"Othello");
        setup::PruneMachineRegistry();
        std::error_code ec;
        fs::remove(kMachineData, ec);
    }
    void RemoveTestFiles() {
        std::error_code ec;
        fs::remove_all(kVictim, ec);
        fs::remove_all(home_ / ".config/Tallowmere/OtherProduct", ec);
        fs::remove(home_ / ".config/Tallowmere", ec);
        fs::remove(home_ / ".config", ec);
        fs::remove(home_ / ".local/share/Tallowmere", ec);
        fs::remove(home_ / ".local/share", ec);
        fs::remove(home_ / ".local", ec);
        if (!had_machine_store_)
            fs::remove_all(kMachineStore, ec);
    }

    void Install(const fs::path& package, std::optional<uid_t> installing_user = std::nullopt) {
        if (installing_user)
            setenv("SUDO_UID", std::to_string(*installing_user).c_str(), 1);
        auto result = Dpkg({"--install", package.string()});
        unsetenv("SUDO_UID");
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    }

    // A CA trusted by the machine, a real responder and a good and a revoked certificate that
    // point at it, in a folder every user can read.
    void StartResponder() {
        const int port = stwtest::FreeTcpPort();
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        auto ca = stwtest::TestCa::CreateRoot(pki_ / "ca", "/CN=Package Test Root/O=Stwk");
        stwtest::CertSpec spec;
        spec.aia_ocsp_url = url;
        spec.subject = "/CN=Good/O=Stwk";
        good_ = ca.Issue("good", spec).cert;
        spec.subject = "/CN=Revoked/O=Stwk";
        auto revoked = ca.Issue("revoked", spec);
        ca.Revoke(revoked, "keyCompromise");
        revoked_ = revoked.cert;
        stwtest::CertSpec signer_spec;
        signer_spec.subject = "/CN=Responder/O=Stwk";
        signer_spec.ocsp_signing = true;
        signer_spec.ocsp_nocheck = true;
        auto signer = ca.Issue("responder", signer_spec);
        ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
        stwtest::ResponderOptions options;
        options.port = port;
        ASSERT_TRUE(responder_.Start(ca, signer, options));
        for (auto it = fs::recursive_directory_iterator(pki_.path());
             it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), fs::perms(it->is_directory() ? 0755 : 0644));
        fs::permissions(pki_.path(), fs::perms(0755));
    }

    stwtest::CommandResult Check(const fs::path& cert,
                                 std::optional<stwtest::TestUser> as = std::nullopt) {
        return stwtest::RunCommand({(kInstalled / "stwcheck").string(), cert.string()},
                                   as ? std::optional(as->as()) : std::nullopt);
    }

    struct TempFolder {
        TempFolder() {
            std::string pattern = "/tmp/stwk-package-XXXXXX";
            path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
        }
        ~TempFolder() { fs::remove_all(path_); }
        const fs::path& path() const { return path_; }
        fs::path operator/(const std::string& relative) const { return path_ / relative; }
        fs::path path_;
    };

    int lock_ = -1;
    stwtest::TestUser alice_;
    fs::path main_, server_, home_;
    bool moved_machine_data_ = false;
    bool had_machine_store_ = false;
    bool made_home_ = false;
    std::set<std::string> before_;
    TempFolder pki_;
    stwtest::OcspResponder responder_;
    fs::path good_, revoked_;
};

TEST_F(PackageTest, InstallsServesAndPurgesOnlyWhatItMade) {
    // Another product's key and folder, and a link the user planted towards a file of root's.
    ASSERT_TRUE(common::WriteRegistryDword(reg::Root::LocalMachine,
                                           u"Software\\Tallowmere\\Othello", u"", u"Kept", 1));
    fs::create_directories(kVictim);
    stwtest::WriteFileBytes(kVictim / "secret", "root's\n");
    MakeAs(alice_, home_, ".config/Tallowmere/OtherProduct");
    MakeAs(alice_, home_, ".local/share/Tallowmere/Stellwick");
    fs::create_symlink(kVictim / "secret", home_ / ".local/share/Tallowmere/Stellwick/planted");
    ASSERT_EQ(lchown((home_ / ".local/share/Tallowmere/Stellwick/planted").c_str(), alice_.uid,
                     alice_.gid),
              0);
    StartResponder();

    Install(main_, alice_.uid);
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});
    EXPECT_EQ(platform::InstallPath(), kInstalled);
    EXPECT_EQ(MachineDword(u"Monitor", u"PingFrequency"), 5000u);
    EXPECT_EQ(MachineDword(u"ManagementConsole", u"ConsoleEnabled"), 1u);
    EXPECT_EQ(MachineDword(u"ManagementConsole\\Tabs", u"CRLCache"), 1u);
    EXPECT_EQ(MachineDword(u"DefaultSettings", u"UpdateVersion"), 1u);
    EXPECT_EQ(UserVersion(alice_), 1u);
    // The console beside its support library, and its menu entry starting it from there.
    EXPECT_TRUE(fs::exists(kInstalled / "stellcon"));
    EXPECT_TRUE(fs::exists(kInstalled / "libstellcon.so"));
    EXPECT_NE(stwtest::ReadFileBytes(kConsoleEntry)
                  .find("\nExec=" + (kInstalled / "stellcon").string() + "\n"),
              std::string::npos);
    // The test tool likewise.
    EXPECT_TRUE(fs::exists(kInstalled / "libstellprobe.so"));
    EXPECT_NE(stwtest::ReadFileBytes(kProbeEntry)
                  .find("\nExec=" + (kInstalled / "stellprobe").string() + "\n"),
              std::string::npos);
    auto good = Check(good_);
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
    auto revoked = Check(revoked_);
    EXPECT_EQ(revoked.exit_code, 1) << revoked.out << revoked.err;

    // Again over itself: still one registration, first in the list.
    Install(main_);
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});
    EXPECT_EQ(Check(good_).exit_code, 0);

    auto removed = Dpkg({"--remove", STWK_MAIN_PACKAGE});
    ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    EXPECT_TRUE(Providers().empty());
    EXPECT_FALSE(fs::exists(kInstalled));
    EXPECT_FALSE(fs::exists(kConsoleEntry));
    EXPECT_FALSE(fs::exists(kProbeEntry));
    EXPECT_TRUE(MachineKeyExists(u"DefaultSettings"));
    EXPECT_EQ(UserVersion(alice_), 1u);
    EXPECT_TRUE(
        fs::exists(fs::symlink_status(home_ / ".local/share/Tallowmere/Stellwick/planted")));

    auto purged = Dpkg({"--purge", STWK_MAIN_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    EXPECT_FALSE(MachineKeyExists(u""));
    EXPECT_EQ(UserVersion(alice_), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".local/share/Tallowmere")));
    EXPECT_FALSE(fs::exists(home_ / ".config/Tallowmere/Stellwick"));
    EXPECT_TRUE(fs::exists(home_ / ".config/Tallowmere/OtherProduct"));
    EXPECT_EQ(stwtest::ReadFileBytes(kVictim / "secret"), "root's\n");
    uint32_t kept = 0;
    EXPECT_TRUE(common::ReadRegistryDword(reg::Root::LocalMachine, u"Software\\Tallowmere\\Othello",
                                          u"", u"Kept", &kept));

    responder_.Stop();
    RemovePlanted();
    EXPECT_EQ(Changes(before_, Snapshot({home_})), "");
}

TEST_F(PackageTest, ServerProductRunsTheCrlUpdateThread) {
    StartResponder();
    auto ca = stwtest::TestCa::CreateRoot(pki_ / "crl-ca", "/CN=Package CRL Root/O=Stwk");
    ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
    fs::create_directories(pki_ / "www");
    fs::copy_file(ca.GenerateCrl("published"), pki_ / "www/ca.crl");
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(pki_ / "www"));

    Install(main_);
    {
        settings::Settings system;
        system.SetEnableCRLCaching(true);
        system.SetCRLCacheEntry(platform::Utf8ToUtf16(server.Url("ca.crl")), 3600);
        ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    }
    const auto version = MachineDword(u"DravESettings", u"UpdateVersion");
    Install(server_);
    EXPECT_EQ(MachineDword(u"", u"DravEInstalled"), 1u);
    EXPECT_EQ(MachineDword(u"DravESettings", u"UpdateVersion"), version.value_or(0) + 1);
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});

    auto index_written = [] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(kMachineData, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == "crlindex.dat")
                return true;
        }
        return false;
    };
    bool downloaded = false;
    for (int i = 0; i < 150 && !(downloaded = index_written()); ++i)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(downloaded) << "no crlindex.dat below " << kMachineData;

    // The server product's purge takes its settings (and, with no defaults' package installed,
    // the defaults); what the main package owns stays while it is installed.
    auto purged = Dpkg({"--purge", STWK_SERVER_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    EXPECT_FALSE(MachineKeyExists(u"DravESettings"));
    EXPECT_FALSE(MachineKeyExists(u"DefaultSettings"));
    EXPECT_EQ(MachineDword(u"", u"DravEInstalled"), std::nullopt);
    EXPECT_TRUE(MachineKeyExists(u"Monitor"));
    EXPECT_TRUE(MachineKeyExists(u"ManagementConsole"));
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});
    EXPECT_EQ(Check(good_).exit_code, 0);
}

// A user whose own settings are older than the defaults gets the defaults once an upgrade has
// raised their UpdateVersion.
TEST_F(PackageTest, UpgradeHandsNewDefaultsToUsersWithOlderSettings) {
    StartResponder();
    Install(main_, alice_.uid);
    ASSERT_EQ(UserVersion(alice_), 1u);
    {
        settings::Settings defaults;
        defaults.SetUpdateVersion(1);
        defaults.SetEnableAgent(true);
        ASSERT_TRUE(defaults.SaveToLocation(settings::DefaultSettingsLocation()));
        platform::Impersonation as(alice_.uid, alice_.gid);
        ASSERT_TRUE(as.ok());
        settings::Settings own;
        own.SetUpdateVersion(1);
        own.SetEnableAgent(false);
        ASSERT_TRUE(own.SaveToLocation(settings::CurrentUserSettingsLocation()));
    }
    auto switched_off = Check(good_, alice_);
    EXPECT_EQ(switched_off.exit_code, 2) << switched_off.out << switched_off.err;
    EXPECT_NE(switched_off.out.find(kNoCheck), std::string::npos) << switched_off.out;

    // The same package as a newer version.
    const fs::path tree = pki_ / "newer";
    ASSERT_EQ(
        stwtest::RunCommand({"dpkg-deb", "--raw-extract", main_.string(), tree.string()}).exit_code,
        0);
    std::string control = stwtest::ReadFileBytes(tree / "DEBIAN/control");
    const size_t at = control.find("\nVersion: ");
    ASSERT_NE(at, std::string::npos);
    control.insert(control.find('\n', at + 1), "+newer");
    stwtest::WriteFileBytes(tree / "DEBIAN/control", control);
    const fs::path newer = pki_ / "newer.deb";
    auto built = stwtest::RunCommand(
        {"dpkg-deb", "--root-owner-group", "--build", tree.string(), newer.string()});
    ASSERT_EQ(built.exit_code, 0) << built.err;

    Install(newer);
    EXPECT_EQ(MachineDword(u"DefaultSettings", u"UpdateVersion"), 2u);
    EXPECT_NE(stwtest::RunCommand({"dpkg-query", "--show", STWK_MAIN_PACKAGE}).out.find("+newer"),
              std::string::npos);
    auto answered = Check(good_, alice_);
    EXPECT_EQ(answered.exit_code, 0) << answered.out << answered.err;

    // With nothing foreign beside them, a purge leaves no trace of the packages at all.
    auto purged = Dpkg({"--purge", STWK_MAIN_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    responder_.Stop();
    RemoveTestFiles();
    EXPECT_EQ(Changes(before_, Snapshot({home_})), "");
}

// Every file of a package, unpacked: none may hold the text, in UTF-8 or in UTF-16.
std::string FileHolding(const fs::path& package, const fs::path& folder, const std::string& text) {
    if (stwtest::RunCommand({"dpkg-deb", "--raw-extract", package.string(), folder.string()})
            .exit_code != 0)
        return "<not unpacked>";
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = stwtest::ReadFileBytes(entry.path());
        if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos)
            return entry.path().string();
    }
    return "";
}

// The defaults as an administrator's console stores them: a distinct cache time, a proxy with
// its password. The export packs what is stored.
void StoreDefaults(int32_t cache_time) {
    LoadDefault();
    SetMaxCacheLife(cache_time);
    SetUseProxy(-1);
    SetProxyHost("proxy.example");
    SetProxyPasswordA(" never shipped ");
    EXPECT_NE(SaveDefault(), 0);
}

constexpr char kSecret[] = "never shipped";

// A settings package of the defaults: installed, its settings are the defaults and every user
// with older settings of their own gets them; purged, none of its files is left.
TEST_F(PackageTest, ASettingsPackageMakesItsSettingsTheDefaults) {
    Install(main_, alice_.uid);
    const auto version_before = MachineDword(u"DefaultSettings", u"UpdateVersion");
    StoreDefaults(4242);
    const fs::path out = pki_ / "defaults.deb";
    const fs::path previous = fs::current_path();
    fs::current_path(kInstalled);  // where the console runs, beside the template
    const int32_t exported =
        ExportA(0, "", out.c_str(), 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    fs::current_path(previous);
    ASSERT_EQ(exported, 1);
    EXPECT_EQ(FileHolding(out, pki_ / "unpacked", kSecret), "");
    StoreDefaults(1);  // what the package brings replaces it

    Install(out, alice_.uid);
    settings::Settings defaults;
    ASSERT_TRUE(defaults.LoadFromLocation(settings::DefaultSettingsLocation()));
    EXPECT_EQ(defaults.GetMaxCacheLife(), 4242u);
    EXPECT_TRUE(defaults.ProxyPassword().empty());
    EXPECT_GT(MachineDword(u"DefaultSettings", u"UpdateVersion").value_or(0),
              version_before.value_or(0));
    {
        platform::Impersonation as(alice_.uid, alice_.gid);
        ASSERT_TRUE(as.ok());
        EXPECT_EQ(settings::LoadUserSettings(home_, settings::CurrentUserSettingsLocation())
                      ->GetMaxCacheLife(),
                  4242u);
    }

    auto purged = Dpkg({"--purge", STWK_DEFAULTS_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    EXPECT_FALSE(fs::exists("/usr/share/stellwick"));
}

// A copy of the product's package without the console and the installer's template, with the
// General tab switched off and the settings to start with: installed as the product, it is what
// was chosen; purged, nothing of it stays.
TEST_F(PackageTest, ACustomizedPackageInstallsWithItsChoices) {
    StoreDefaults(4343);
    const fs::path out = pki_ / "custom.deb";
    const int32_t exported =
        ExportA(-1, main_.c_str(), out.c_str(), 0, -1, 0, -1, -1, 0, -1, 0, -1, -1, -1, -1, -1, -1);
    ASSERT_EQ(exported, 1);
    EXPECT_EQ(FileHolding(out, pki_ / "unpacked", kSecret), "");
    StoreDefaults(1);  // what the package brings replaces it

    Install(out, alice_.uid);
    EXPECT_FALSE(fs::exists(kInstalled / "stellcon"));
    EXPECT_FALSE(fs::exists(kInstalled / "Stellwick Settings.ms_"));
    EXPECT_FALSE(fs::exists(kConsoleEntry));
    EXPECT_TRUE(fs::exists(kInstalled / "monitor"));
    EXPECT_EQ(MachineDword(u"ManagementConsole\\Tabs", u"General"), 0u);
    EXPECT_EQ(MachineDword(u"ManagementConsole\\Tabs", u"Trust"), 1u);
    settings::Settings defaults;
    ASSERT_TRUE(defaults.LoadFromLocation(settings::DefaultSettingsLocation()));
    EXPECT_EQ(defaults.GetMaxCacheLife(), 4343u);
    const auto verified = Dpkg({"--verify", STWK_MAIN_PACKAGE});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});

    auto purged = Dpkg({"--purge", STWK_MAIN_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    RemoveTestFiles();
    EXPECT_EQ(Changes(before_, Snapshot({home_})), "");
}

}  // namespace
