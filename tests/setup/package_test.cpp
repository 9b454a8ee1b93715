// The packages on the real machine, with real dpkg: install, reinstall, upgrade, removal and
// purge. Each test purges what it installed and puts back what it moved, also when it fails;
// tests of this kind take a machine-wide lock so that two build trees never overlap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
// whatever process holds them and are not looked at. Of root's own folders only what the system
// would make there is watched: other programs (file dialogs, say) write beside it at any time.
const fs::path kRunFolder = "/run/stellwick";
const fs::path kWatched[] = {"/var/lib/stellwick",       kRunFolder,
                             "/etc/systemd/system",      "/var/lib/systemd",
                             "/lib/systemd/system",      "/usr/lib/stellwick",
                             "/usr/share/doc/stellwick", "/usr/share/doc/stellwick-server",
                             "/etc/stellwick",           "/etc/init.d/stellsvc",
                             "/root/.config/Tallowmere", "/root/.local/share/Tallowmere"};
// The init script's start and stop links, by runlevel.
const fs::path kRcFolders[] = {"/etc/rc0.d", "/etc/rc1.d", "/etc/rc2.d", "/etc/rc3.d",
                               "/etc/rc4.d", "/etc/rc5.d", "/etc/rc6.d", "/etc/rcS.d"};
const fs::path kWithPolicy = fs::path(STWK_SOURCE_DIR) / "tests/setup/with_policy.sh";
const fs::path kMachineHive = "/var/lib/stellwick/registry/machine.hive";

fs::path Package(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kPackages, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name + "_") && file.ends_with(".deb"))
            return entry.path();
    }
    return {};
}

// What /usr/sbin/policy-rc.d answers the packages' service actions: the machine's own policy
// (a container's often denies every start) is replaced for the package manager alone.
enum class Policy { kAllow, kDeny };

stwtest::CommandResult PackageManager(std::vector<std::string> args, Policy policy) {
    args.insert(args.begin(),
                {"sh", kWithPolicy.string(), policy == Policy::kAllow ? "allow" : "deny", "env",
                 "DEBIAN_FRONTEND=noninteractive"});
    return stwtest::RunCommand(args);
}

stwtest::CommandResult Dpkg(std::vector<std::string> args, Policy policy = Policy::kAllow) {
    args.insert(args.begin(), "dpkg");
    return PackageManager(args, policy);
}

// apt-get, working from the package database alone.
stwtest::CommandResult Apt(std::vector<std::string> args) {
    args.insert(args.begin(), {"apt-get", "--yes", "--no-download", "--no-install-recommends"});
    return PackageManager(args, Policy::kAllow);
}

std::set<std::string> Snapshot(const std::vector<fs::path>& homes) {
    std::set<std::string> paths;
    std::vector<fs::path> roots(std::begin(kWatched), std::end(kWatched));
    roots.insert(roots.end(), homes.begin(), homes.end());
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(root, ec)))
            continue;
        // Named objects outlive the product until the next boot (the README says so), and
        // their folder with them: what the packages make or leave in it is below.
        if (root != kRunFolder)
            paths.insert(root.string());
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path() == kRunFolder / "objects") {
                it.disable_recursion_pending();
                continue;
            }
            paths.insert(it->path().string());
        }
    }
    for (const fs::path& folder : kRcFolders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().filename().string().find("stellsvc") != std::string::npos)
                paths.insert(entry.path().string());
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

// The processes whose program lies in `folder`; a program replaced or removed since it started
// still reads as its old path with " (deleted)" after it.
std::vector<pid_t> ProcessesRunningFrom(const fs::path& folder) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const fs::path program = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && program.string().starts_with(folder.string() + "/"))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Ends what still runs from `folder`: asked first, killed when it does not go within the time
// the unit gives the service to stop. Returns how many had to be asked.
size_t EndProcessesRunningFrom(const fs::path& folder) {
    constexpr auto kStopTime = 30s;
    const std::vector<pid_t> running = ProcessesRunningFrom(folder);
    for (const pid_t pid : running)
        kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTime;
    while (!ProcessesRunningFrom(folder).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    for (const pid_t pid : ProcessesRunningFrom(folder))
        kill(pid, SIGKILL);
    return running.size();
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
        // A purge stops the service it started; anything else of the package that still runs
        // (a service a test started by hand) would hold the next test's service off.
        EndProcessesRunningFrom(kInstalled);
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

    stwtest::CommandResult Install(const fs::path& package,
                                   std::optional<uid_t> installing_user = std::nullopt,
                                   Policy policy = Policy::kAllow) {
        if (installing_user)
            setenv("SUDO_UID", std::to_string(*installing_user).c_str(), 1);
        auto result = Dpkg({"--install", package.string()}, policy);
        unsetenv("SUDO_UID");
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        return result;
    }

    // A CA trusted by the machine, a real responder and a good and a revoked certificate that
    // point at it, in a folder every user can read.
    void StartResponder(bool trust = true) {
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
        ca_cert_ = ca.self().cert;
        if (trust) {
            ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
        }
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
    fs::path good_, revoked_, ca_cert_;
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

    // Again over itself, by root for itself: still one registration, first in the list, and
    // nothing said that reads like a fault.
    const auto again = Install(main_);
    EXPECT_EQ(again.err.find("nobody"), std::string::npos) << again.err;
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
    EXPECT_EQ(purged.err.find("left"), std::string::npos) << purged.err;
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
        system.Edit().SetCRLCacheEntry(platform::Utf8ToUtf16(server.Url("ca.crl")), 3600);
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

    // The server product's purge takes its settings; what the main package owns (the defaults
    // among them) stays while it is installed.
    auto purged = Dpkg({"--purge", STWK_SERVER_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    EXPECT_FALSE(MachineKeyExists(u"DravESettings"));
    EXPECT_TRUE(MachineKeyExists(u"DefaultSettings"));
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

// What each package owns, as the README says: the server product the system user's settings;
// the main package the defaults (with no defaults' package), the monitor's and the console's
// values and every user's settings and folders; either of them the machine's folder.
struct Owned {
    bool server = false;  // DravESettings
    bool main = false;    // DefaultSettings, Monitor, ManagementConsole, a user's key and logs
    bool machine = false;
    bool operator==(const Owned&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owned& owned) {
    return out << "{server " << owned.server << ", main " << owned.main << ", machine "
               << owned.machine << "}";
}

struct OrderStep {
    std::vector<std::string> command;  // "apt-get ..." words after the options, or "install"
    bool main_known, server_known;     // what dpkg still knows afterwards
};

struct RemovalOrder {
    const char* name;
    std::vector<OrderStep> steps;
};
// The order's name, so that ctest's list shows it and not the bytes of the case.
void PrintTo(const RemovalOrder& order, std::ostream* out) {
    *out << order.name;
}

const std::string kMain = STWK_MAIN_PACKAGE;
const std::string kServer = STWK_SERVER_PACKAGE;

class PackageRemovalOrder : public PackageTest, public testing::WithParamInterface<RemovalOrder> {
  protected:
    const fs::path kUserLog = ".local/share/Tallowmere/Stellwick/Logs/STWK_Log_Good.txt";
    const fs::path kMachineMark = "/var/lib/stellwick/Tallowmere/Stellwick/Logs/marker";

    Owned Present() {
        Owned owned;
        owned.server = MachineKeyExists(u"DravESettings");
        const bool user_settings = UserVersion(alice_).has_value();
        const bool user_log = fs::exists(home_ / kUserLog);
        owned.main = MachineKeyExists(u"DefaultSettings") && MachineKeyExists(u"Monitor") &&
                     MachineKeyExists(u"ManagementConsole") && user_settings && user_log;
        // Any piece of the main package's data left alone is as wrong as all of it.
        const bool any_main = MachineKeyExists(u"DefaultSettings") ||
                              MachineKeyExists(u"Monitor") ||
                              MachineKeyExists(u"ManagementConsole") || user_settings || user_log;
        EXPECT_EQ(owned.main, any_main) << "some of the main package's data is gone, some kept";
        owned.machine = fs::exists(kMachineMark);
        return owned;
    }
};

// Each package's data stays until that package is purged, in every order of removal, purge and
// reinstall of the two; the last purge leaves nothing behind.
TEST_P(PackageRemovalOrder, KeepsEachPackagesDataUntilItsOwnPurge) {
    const RemovalOrder& order = GetParam();
    ASSERT_EQ(Install(main_, alice_.uid).exit_code, 0);
    ASSERT_EQ(Install(server_).exit_code, 0);
    MakeAs(alice_, home_, kUserLog.parent_path());
    stwtest::WriteFileBytes(home_ / kUserLog, "a good check\n");
    fs::create_directories(kMachineMark.parent_path());
    stwtest::WriteFileBytes(kMachineMark, "the system user's log\n");
    ASSERT_EQ(Present(), (Owned{true, true, true}));

    for (const OrderStep& step : order.steps) {
        std::string said;
        for (const auto& word : step.command)
            said += word + " ";
        stwtest::CommandResult result =
            step.command.front() == "install" ? Install(main_, alice_.uid) : Apt(step.command);
        ASSERT_EQ(result.exit_code, 0) << said << "\n" << result.out << result.err;
        EXPECT_EQ(result.err.find("left"), std::string::npos) << said << "\n" << result.err;
        // dpkg may list a purged package as "not-installed" while another one names it.
        const auto status = stwtest::RunCommand(
            {"dpkg-query", "--show", "--showformat=${db:Status-Status}", kMain});
        const bool main_known =
            status.exit_code == 0 && !status.out.empty() && status.out != "not-installed";
        ASSERT_EQ(main_known, step.main_known) << said;
        EXPECT_EQ(Present(),
                  (Owned{step.server_known, step.main_known, step.main_known || step.server_known}))
            << "after " << said;
    }
    RemoveTestFiles();
    EXPECT_EQ(Changes(before_, Snapshot({home_})), "");
}

INSTANTIATE_TEST_SUITE_P(Orders, PackageRemovalOrder,
                         testing::Values(RemovalOrder{"RemoveMainThenPurgeServer",
                                                      {{{"remove", kMain}, true, true},
                                                       {{"purge", kServer}, true, false},
                                                       {{"purge", kMain}, false, false}}},
                                         RemovalOrder{"PurgeServerThenPurgeMain",
                                                      {{{"purge", kServer}, true, false},
                                                       {{"purge", kMain}, false, false}}},
                                         RemovalOrder{"RemoveBothThenReinstallMain",
                                                      {{{"remove", kMain}, true, true},
                                                       {{"install"}, true, true},
                                                       {{"purge", kServer}, true, false},
                                                       {{"purge", kMain}, false, false}}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Damage done to the machine registry's file, as a disk or a crash leaves it.
enum class Damage { kPageOverwritten, kTruncated };
const char* DamageName(Damage damage) {
    return damage == Damage::kPageOverwritten ? "PageOverwritten" : "Truncated";
}
void PrintTo(Damage damage, std::ostream* out) {
    *out << DamageName(damage);
}

void DamageMachineHive(Damage damage) {
    constexpr size_t kPage = 4096;
    const std::string bytes = stwtest::ReadFileBytes(kMachineHive);
    ASSERT_GT(bytes.size(), 2 * kPage) << kMachineHive;
    std::string damaged = bytes;
    if (damage == Damage::kPageOverwritten)
        std::fill_n(damaged.begin() + kPage, kPage, '\x5a');
    else
        damaged.resize(bytes.size() * 2 / 3);
    // In place, as a disk would: the file stays the one every process has open.
    const int fd = open(kMachineHive.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, damaged.data(), damaged.size(), 0), static_cast<ssize_t>(damaged.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(damaged.size())), 0);
    close(fd);
}

constexpr char kRescued[] = "was damaged";

class PackageOverDamagedHive : public PackageTest, public testing::WithParamInterface<Damage> {};

// A reinstall, a removal and a purge over a damaged machine registry each succeed, rescue it as
// the service's start does and say so; the purge still leaves nothing behind.
TEST_P(PackageOverDamagedHive, ReinstallRemoveAndPurgeRescueIt) {
    ASSERT_EQ(Install(main_, alice_.uid).exit_code, 0);

    DamageMachineHive(GetParam());
    const auto reinstalled = Install(main_);
    ASSERT_EQ(reinstalled.exit_code, 0);
    EXPECT_NE(reinstalled.err.find(kRescued), std::string::npos) << reinstalled.err;
    EXPECT_EQ(MachineDword(u"Monitor", u"PingFrequency"), 5000u);
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});

    DamageMachineHive(GetParam());
    const auto removed = Dpkg({"--remove", STWK_MAIN_PACKAGE});
    ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    EXPECT_NE(removed.err.find(kRescued), std::string::npos) << removed.err;

    DamageMachineHive(GetParam());
    const auto purged = Dpkg({"--purge", STWK_MAIN_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    EXPECT_NE(purged.err.find(kRescued), std::string::npos) << purged.err;
    EXPECT_EQ(UserVersion(alice_), std::nullopt);
    RemoveTestFiles();
    EXPECT_EQ(Changes(before_, Snapshot({home_})), "");
}

INSTANTIATE_TEST_SUITE_P(Damages, PackageOverDamagedHive,
                         testing::Values(Damage::kPageOverwritten, Damage::kTruncated),
                         [](const auto& p) { return DamageName(p.param); });

// The administrator's policy-rc.d decides whether the packages start the service; without
// systemd the init script starts it through the platform's own backend, as it does at boot.
TEST_F(PackageTest, PolicyDecidesTheStartAndTheInitScriptStartsTheService) {
    StartResponder();
    const auto denied = Install(main_, std::nullopt, Policy::kDeny);
    ASSERT_EQ(denied.exit_code, 0);
    EXPECT_NE(denied.err.find("policy-rc.d denied"), std::string::npos) << denied.err;
    EXPECT_NE(stwtest::RunCommand({"/etc/init.d/stellsvc", "status"}).exit_code, 0);
    // Registered all the same: the service answers once it is started.
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"stellcapi.dll"});
    bool linked = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/etc/rc2.d", ec)) {
        const std::string name = entry.path().filename().string();
        linked = linked || (name.starts_with("S") && name.ends_with("stellsvc"));
    }
    EXPECT_TRUE(linked) << "no start link in /etc/rc2.d";

    const auto started = stwtest::RunCommand({"/etc/init.d/stellsvc", "start"});
    EXPECT_EQ(started.exit_code, 0) << started.out << started.err;
    EXPECT_EQ(stwtest::RunCommand({"/etc/init.d/stellsvc", "status"}).exit_code, 0);
    EXPECT_EQ(Check(good_).exit_code, 0);

    const auto removed = Dpkg({"--remove", STWK_MAIN_PACKAGE});
    ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    // The init script stays until the purge, and does nothing without the programs.
    EXPECT_EQ(stwtest::RunCommand({"/etc/init.d/stellsvc", "start"}).exit_code, 0);
    auto purged = Dpkg({"--purge", STWK_MAIN_PACKAGE});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    responder_.Stop();
    RemoveTestFiles();
    EXPECT_EQ(Changes(before_, Snapshot({home_})), "");
}

// The installed unit carries its documentation and the service's sandbox, rated below 5.0 by
// systemd's own assessment.
TEST_F(PackageTest, InstalledUnitIsHardened) {
    ASSERT_EQ(Install(main_).exit_code, 0);
    const fs::path unit = "/lib/systemd/system/stellsvc.service";
    const std::string text = stwtest::ReadFileBytes(unit);
    EXPECT_NE(text.find("\nDocumentation=file:/usr/share/doc/stellwick/README.md\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists("/usr/share/doc/stellwick/README.md"));
    const auto verified = stwtest::RunCommand({"systemd-analyze", "verify", unit.string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    const auto rated =
        stwtest::RunCommand({"systemd-analyze", "security", "--offline=true", unit.string()});
    const std::string kLevel = "Overall exposure level for stellsvc.service: ";
    const size_t at = rated.out.find(kLevel);
    ASSERT_NE(at, std::string::npos) << rated.out << rated.err;
    const double exposure = std::stod(rated.out.substr(at + kLevel.size()));
    EXPECT_LT(exposure, 5.0) << rated.out;
}

// The commands of the README's first check (its indented lines, comments dropped), run as root.
std::vector<std::string> FirstCheckCommands() {
    const std::string readme = stwtest::ReadFileBytes(fs::path(STWK_SOURCE_DIR) / "README.md");
    const size_t start = readme.find("\n## First check\n");
    const size_t end = readme.find("\n## ", start + 1);
    std::vector<std::string> commands;
    std::istringstream lines(readme.substr(start, end - start));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("    ") || line.starts_with("     "))
            continue;
        line = line.substr(
            4, line.find(" #") == std::string::npos ? std::string::npos : line.find(" #") - 4);
        if (line.starts_with("sudo "))
            line = line.substr(5);
        commands.push_back(line);
    }
    return commands;
}

// The README's first check on a fresh machine: before the CA is trusted, stwcheck answers
// unknown and says why; trusted as the README says, it answers good and revoked, and the
// revoked answer is in the log the README names.
TEST_F(PackageTest, FirstCheckOfTheReadmeHolds) {
    const std::vector<std::string> commands = FirstCheckCommands();
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_TRUE(commands[0].starts_with("install ")) << commands[0];
    ASSERT_TRUE(commands[1].starts_with((kInstalled / "stwcheck").string())) << commands[1];
    StartResponder(/*trust=*/false);
    ASSERT_EQ(Install(main_).exit_code, 0);
    const fs::path work = pki_ / "first-check";
    fs::create_directories(work);
    fs::copy_file(ca_cert_, work / "myca.pem");
    auto run = [&](const std::string& command, const fs::path& server) {
        fs::copy_file(server, work / "server.pem", fs::copy_options::overwrite_existing);
        return stwtest::RunCommand({"sh", "-c", "cd \"$1\" && " + command, "sh", work.string()});
    };

    const auto untrusted = run(commands[1], good_);
    EXPECT_EQ(untrusted.exit_code, 2) << untrusted.out << untrusted.err;
    EXPECT_NE(untrusted.out.find("issuer chain: not trusted"), std::string::npos) << untrusted.out;

    const auto trusted = run(commands[0], good_);
    ASSERT_EQ(trusted.exit_code, 0) << trusted.out << trusted.err;
    const auto good = run(commands[1], good_);
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
    EXPECT_EQ(good.out.find("issuer chain"), std::string::npos) << good.out;
    const auto revoked = run(commands[1], revoked_);
    EXPECT_EQ(revoked.exit_code, 1) << revoked.out << revoked.err;

    bool logged = false;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator("/var/lib/stellwick/Tallowmere/Stellwick/Logs", ec))
        logged =
            logged || stwtest::ReadFileBytes(entry.path()).find("Revoked") != std::string::npos;
    EXPECT_TRUE(logged) << "no revoked answer in the system user's logs";
    responder_.Stop();
}

// The system calls that systemd's @system-service set allows, as systemd-analyze lists them.
std::set<std::string> SystemServiceCalls() {
    std::set<std::string> calls;
    std::vector<std::string> groups{"@system-service"};
    while (!groups.empty()) {
        const std::string group = groups.back();
        groups.pop_back();
        std::istringstream words(
            stwtest::RunCommand({"systemd-analyze", "syscall-filter", group}).out);
        std::string word;
        std::getline(words, word);  // the group's own name
        while (words >> word) {
            if (word.starts_with("#"))
                std::getline(words, word);  // a comment line
            else if (word.starts_with("@"))
                groups.push_back(word);
            else
                calls.insert(word);
        }
    }
    return calls;
}

// The installed service under the installed unit's rules (those that hold without systemd as the
// init: read-only system folders, no new privileges, the capability bounding set) answers root
// and a user as before; every system call it made is one the unit's filter allows, none of its
// mappings is writable and executable, and its sockets are of the families the unit allows.
TEST_F(PackageTest, ServiceAnswersUnderTheUnitsRules) {
    StartResponder();
    ASSERT_EQ(Install(main_, alice_.uid).exit_code, 0);
    ASSERT_EQ(
        stwtest::RunCommand({(kInstalled / "stellinst-run").string(), "StopService"}).exit_code, 0);
    const fs::path trace = pki_ / "stellsvc.trace";
    stwtest::ChildProcess service;
    // What a service manager hands the service it starts.
    setenv("STWK_SERVICE_STATE_FILE", (pki_ / "stellsvc.state").c_str(), 1);
    const bool started =
        service.Start({"sh", (fs::path(STWK_SOURCE_DIR) / "tests/setup/under_unit.sh").string(),
                       "/lib/systemd/system/stellsvc.service", trace.string()});
    unsetenv("STWK_SERVICE_STATE_FILE");
    ASSERT_TRUE(started);
    stwtest::CommandResult good;
    for (int i = 0; i < 100 && (good = Check(good_)).exit_code != 0; ++i)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
    EXPECT_EQ(Check(revoked_).exit_code, 1);
    EXPECT_EQ(Check(good_, alice_).exit_code, 0);
    const auto revoked = Check(revoked_, alice_);
    EXPECT_EQ(revoked.exit_code, 1) << revoked.out << revoked.err;
    // The service is stopped as a service manager stops it: a signal to the service itself.
    // Its tracer passes the signal on and ends with it; a signal to the tracer would only
    // detach it and leave the service running on.
    EXPECT_EQ(EndProcessesRunningFrom(kInstalled), 1u);
    EXPECT_TRUE(service.Wait(30s).has_value());

    const std::set<std::string> allowed = SystemServiceCalls();
    ASSERT_GT(allowed.size(), 100u);
    std::set<std::string> refused;
    std::istringstream lines(stwtest::ReadFileBytes(trace));
    std::string line;
    size_t traced = 0;
    while (std::getline(lines, line)) {
        const size_t name = line.find_first_not_of("0123456789 ");
        const size_t paren = line.find('(', name);
        if (name == std::string::npos || paren == std::string::npos || line[name] == '<' ||
            line[name] == '+' || line[name] == '-')
            continue;
        ++traced;
        const std::string call = line.substr(name, paren - name);
        if (!allowed.count(call))
            refused.insert(call);
        if ((call == "mmap" || call == "mprotect") &&
            line.find("PROT_WRITE") != std::string::npos &&
            line.find("PROT_EXEC") != std::string::npos)
            refused.insert("writable executable memory: " + line);
        if (call == "socket" && line.find("AF_UNIX") == std::string::npos &&
            line.find("AF_INET") == std::string::npos &&
            line.find("AF_NETLINK") == std::string::npos)
            refused.insert("socket family: " + line);
        if (line.find("EROFS") != std::string::npos)
            refused.insert("write to a read-only folder: " + line);
    }
    EXPECT_GT(traced, 1000u);
    std::string said;
    for (const auto& call : refused)
        said += call + "\n";
    EXPECT_EQ(said, "");
    responder_.Stop();
}

}  // namespace
