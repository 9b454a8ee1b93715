// The console program on a real desktop (Xvfb): each mode as a person sees it, a support library
// without the console's functions, and the real library end to end: the system user's scope
// changed by an administrator reaches the running service, while neither an administrators'
// group member nor a user can store it.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"
#include "tests/console/double/stellcon_double.h"
#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/provider/stellcapi/provider_world.h"
#include "tests/support/desktop_program_test.h"
#include "tests/support/pdf_file.h"
#include "tests/support/system_trust.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long each wait for a window to appear may last before the test gives up.
constexpr auto kShowLimit = 30s;
// The width the server window is widened to; its later width must be at least this.
constexpr int kWideWidth = 1100;
// The line the check tool prints for an unknown answer; each answer check looks for its line as a
// substring of the output.
constexpr char kNoCheck[] = "dwError: 0x80092012 unknown";
constexpr char kRevoked[] = "dwError: 0x80092010 revoked";
constexpr char kGood[] = "dwError: 0x00000000 good";
// The real support library's folder for the programs that load it by name: their run path leads
// there too, but not through the loader that the sanitizers wrap.
const std::string kRealLibraryPath =
    "LD_LIBRARY_PATH=" + fs::path(STELLCON_LIBRARY).parent_path().string();

// Runs the console program as a child process on the test desktop; desktop_, shots_, root_, Keep
// and BoxLog come from DesktopProgramTest.
class ConsoleDesktopTest : public stwtest::DesktopProgramTest {
  protected:
    // The console program in `folder`, with `environment` (NAME=value) added.
    static std::vector<std::string> Console(const fs::path& folder,
                                            const std::vector<std::string>& environment,
                                            const std::vector<std::string>& args) {
        // env drops SUDO_UID and PKEXEC_UID first, so the console sees no invoking account unless
        // `environment` adds one back. The assignments then go before the program, as env needs:
        // Console(f, {"A=1"}, {"/DRAVE"}) gives env -u SUDO_UID -u PKEXEC_UID -C f A=1
        // .../stellcon /DRAVE.
        std::vector<std::string> argv{"env",        "-u", "SUDO_UID",     "-u",
                                      "PKEXEC_UID", "-C", folder.string()};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(stwtest::BuildTool("console/stellcon"));
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // True when the message-box log holds `text` anywhere.
    bool BoxSaid(const std::string& text) const { return BoxLog().find(text) != std::string::npos; }
};

// One mode's run: its arguments, the fixture lines added to the common ones, the exact window
// title, the screenshot name, and the scope the double must report as held at the end.
struct ModeShot {
    const char* args;
    const char* fixture;
    const char* title;
    const char* shot;
    const char* scope;  // the scope it opens on
};

TEST_F(ConsoleDesktopTest, EachModeOnScreenWithTheDouble) {
    const fs::path folder = root_ / "work";
    fs::create_directories(folder);
    // The editions' pictures, as the package puts them beside the console.
    for (const auto& picture :
         fs::directory_iterator(fs::path(STWK_SOURCE_DIR) / "console/pictures"))
        fs::copy_file(picture.path(), folder / picture.path().filename());
    // Fixture lines in the double's format, one call a line: a kind word, the function name, then
    // the answer.
    const std::string common =
        "text GetVersionNumber 2.1\ntext GetBuildNumber 44\ntext GetVBBrandedName Tallowmere "
        "Stellwick\nvalue GetSocketTimeout 30000\nvalue GetSystemEnabled 1\nvalue "
        "GetNonceEnabled 1\nvalue GetUseProxy 1\ntext GetProxyHost proxy.example\nvalue "
        "GetProxyPort 3128\ntext GetProxyName walter\nvalue GetRequestSigning 1\nsigning "
        "My|Signing Key|04AB|3011|01\n";
    // Only the full and server rows add an administrator result; the desktop row opens on the
    // current user without one.
    const ModeShot modes[] = {
        {"", "result IsAdmin 1\n", "Tallowmere Stellwick", "console-full.png", "CurrentUser"},
        {"/DESKTOP", "", "Tallowmere Desktop Stellwick", "console-desktop.png", "CurrentUser"},
        {"/drave", "result IsAdmin 1\n", "Tallowmere Dravewell", "console-server.png",
         "SystemUser"},
    };
    // Putting this folder on LD_LIBRARY_PATH lets the console find the double when it loads its
    // support library by name.
    const std::string double_folder = fs::path(STELLCON_DOUBLE_LIBRARY).parent_path().string();
    // Root as an administrator starts it, through sudo from the account whose entry shows.
    std::vector<std::string> invoked;
    // As root, SUDO_UID is added back after env removed it, so the console behaves as if started
    // through sudo from alice's account.
    if (stwtest::RunningAsRoot()) {
        STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
        invoked.push_back("SUDO_UID=" + std::to_string(alice.uid));
    }
    // Each mode has its own call log and state file, named after its screenshot, so one run's
    // calls never mix with the next. The shared fixture file is rewritten every time.
    for (const ModeShot& mode : modes) {
        const fs::path log = folder / (std::string(mode.shot) + ".log");
        const fs::path state = folder / (std::string(mode.shot) + ".state");
        stwtest::WriteFileBytes(folder / "fixture.txt", common + mode.fixture);
        stwtest::ChildProcess console;
        std::vector<std::string> args;
        // An empty argument string adds no argument at all, not an empty one.
        if (*mode.args != '\0')
            args.push_back(mode.args);
        std::vector<std::string> environment{
            "LD_LIBRARY_PATH=" + double_folder, "STELLCON_DOUBLE_LOG=" + log.string(),
            "STELLCON_DOUBLE_STATE=" + state.string(),
            "STELLCON_DOUBLE_FIXTURE=" + (folder / "fixture.txt").string()};
        environment.insert(environment.end(), invoked.begin(), invoked.end());
        ASSERT_TRUE(console.Start(Console(folder, environment, args)));
        // The title is anchored at both ends, so a window of another edition whose title only
        // contains this one does not match.
        const auto window = desktop_.WaitForWindow(std::string("^") + mode.title + "$", kShowLimit);
        ASSERT_TRUE(window) << mode.title << ": " << console.output();
        // A short pause before the capture, so the window has time to draw.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(desktop_.Screenshot(shots_ / mode.shot, *window));
        Keep(mode.shot);
        const auto geometry = desktop_.Geometry(*window);
        ASSERT_TRUE(geometry);
        EXPECT_GE(geometry->width, 600);
        // Only the server mode is widened and captured a second time.
        if (std::string(mode.scope) == "SystemUser") {
            // Widened, the window shows its top picture as it is, not stretched.
            stwtest::RunCommand({"xdotool", "windowsize", *window, std::to_string(kWideWidth),
                                 std::to_string(geometry->height)});
            std::this_thread::sleep_for(500ms);
            ASSERT_TRUE(desktop_.Screenshot(shots_ / "console-server-wide.png", *window));
            Keep("console-server-wide.png");
            EXPECT_GE(desktop_.Geometry(*window)->width, kWideWidth);
        }
        // Escape closes the console; a normal end must give exit code 0.
        desktop_.KeysTo(*window, {"Escape"});
        EXPECT_EQ(console.Wait(10s), 0) << console.output();
        // The state file tells which scope the console opened: CurrentUser for the full and
        // desktop modes, SystemUser for the server.
        EXPECT_EQ(stellcon_double::ParseState(stwtest::ReadFileBytes(state)).held, mode.scope);
        // Closing must also reach the library through its close call, which the double logs as a
        // line of its own.
        EXPECT_NE(stwtest::ReadFileBytes(log).find("CloseManagementConsole()\n"),
                  std::string::npos);
    }
}

// Copies an unrelated library under the support library's name, so the console loads it and finds
// no IsAdmin. It must report this in a box and on its output, then end with code 3 once the box is
// dismissed.
TEST_F(ConsoleDesktopTest, ALibraryWithoutTheConsolesFunctionsEndsItSayingSo) {
    const fs::path folder = root_ / "stand-in";
    fs::create_directories(folder);
    fs::copy_file(STELLTEXT_LIBRARY, folder / "libstellcon.so");
    stwtest::ChildProcess console;
    ASSERT_TRUE(console.Start(Console(folder, {"LD_LIBRARY_PATH=" + folder.string()}, {})));
    const auto box = desktop_.WaitForWindow("^The Stellwick Management Console$", kShowLimit);
    ASSERT_TRUE(box) << console.output();
    EXPECT_TRUE(BoxSaid("libstellcon.so has no function IsAdmin."));
    EXPECT_TRUE(console.WaitForOutput("cannot run without its support library", 5s))
        << console.output();
    desktop_.KeysTo(*box, {"Return"});
    EXPECT_EQ(console.Wait(10s), 3) << console.output();
}

// Runs real console sessions as root against a running service. world_ supplies the CA, the
// responders, the service and the check tool.
class ConsoleEndToEndTest : public ConsoleDesktopTest {
  protected:
    void SetUp() override {
        // Skips without root. If the base setup skipped, the early return keeps world_ from being
        // prepared.
        STWK_REQUIRE_ROOT();
        ConsoleDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
    }
    void TearDown() override {
        // Stops the service before the base teardown removes the folders under root_.
        world_.StopService();
        ConsoleDesktopTest::TearDown();
    }

    // Asks until the answer to `as` (the system user when none) holds `expected`; the service
    // reloads on its own.
    bool AnswerHolds(const std::optional<stwtest::TestUser>& as, const std::string& cert,
                     const std::string& expected) {
        // Polls for up to 20 seconds, 300 ms apart, because the service picks up changed settings
        // by itself and only after some delay.
        const auto until = std::chrono::steady_clock::now() + 20s;
        do {
            // With no user, the check runs as the caller and asks for the SYSTEM user's answer
            // through "--user SYSTEM".
            last_ = as ? world_.Check(as, {cert}).out
                       : world_.Check(std::nullopt, {"--user", "SYSTEM", cert}).out;
            if (last_.find(expected) != std::string::npos)
                return true;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    bool SystemAnswer(const std::string& cert, const std::string& expected) {
        return AnswerHolds(std::nullopt, cert, expected);
    }

    // Runs one ConsoleSession test of the session program, chosen by gtest filter, in the shared
    // work folder. It gets the given HOME, the real library's folder and the screenshot folder,
    // with SUDO_UID and PKEXEC_UID removed as in Console.
    stwtest::CommandResult Session(const char* test, const std::optional<stwtest::TestUser>& as,
                                   const std::string& home,
                                   const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{"env",
                                      "-u",
                                      "SUDO_UID",
                                      "-u",
                                      "PKEXEC_UID",
                                      "-C",
                                      (root_ / "work").string(),
                                      "HOME=" + home,
                                      kRealLibraryPath,
                                      "STWK_SESSION_SHOTS=" + shots_.string()};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(stwtest::BuildTool("tests/console/console_session_test"));
        argv.push_back(std::string("--gtest_filter=ConsoleSession.") + test);
        // With `as`, the command runs as that user; otherwise it runs as this process, which is
        // root here.
        return stwtest::RunCommand(argv, as ? std::optional(as->as()) : std::nullopt);
    }

    stwtest::ProviderWorld world_;
    std::string last_;
};

// Without the flag that makes unknown answers errors, the lonely certificate checks as unknown.
// After root's session it checks as revoked. The second session, run as an administrators' group
// member, must end with code 0, yet leave the stored flag and the answer as root set them.
TEST_F(ConsoleEndToEndTest, TheSystemUsersScopeReachesTheServiceOnlyFromRoot) {
    STWK_REQUIRE_USER(admin, stwtest::kUserAdmin);
    const fs::path admin_home = stwtest::PrepareHomeUnderRoot(admin);
    fs::create_directories(root_ / "work");
    // Open to every account, since sessions of other users run in this folder.
    fs::permissions(root_ / "work", fs::perms(0777));
    // Its AIA names a port where nothing answers: the answer is unknown, unless the system
    // user's settings make unknown answers errors.
    const std::string lonely =
        world_.Issue("lonely", "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/");
    // Seeded before the service starts, so its first answer is known to be unknown.
    settings::Settings system;
    system.SetTreatUnknownAsError(false);
    ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    ASSERT_TRUE(world_.StartService()) << world_.error();
    EXPECT_TRUE(SystemAnswer(lonely, kNoCheck)) << last_;

    const auto changed = Session("AnAdministratorChangesTheSystemUser", std::nullopt, "/root");
    EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
    EXPECT_TRUE(SystemAnswer(lonely, kRevoked)) << last_;
    // The session wrote these screenshots into shots_; Keep keeps them with the results.
    for (const char* shot :
         {"console-tab-general.png", "console-tab-responders.png", "console-tab-trust.png",
          "console-tab-timing.png", "console-tab-notification.png", "console-tab-logging.png",
          "console-tab-crl-cache.png", "console-tab-about.png", "console-system-user.png"})
        Keep(shot);

    const auto refused =
        Session("AnAdministratorGroupMemberCannotSaveTheSystemUser", admin, admin_home.string());
    EXPECT_EQ(refused.exit_code, 0) << refused.out << refused.err;
    Keep("console-folder-browser.png");
    // Read back from the store, not through the console, to show the second session stored
    // nothing.
    settings::Settings stored;
    ASSERT_TRUE(stored.LoadFromLocation(settings::SystemSettingsLocation()));
    EXPECT_TRUE(stored.GetTreatUnknownAsError());
    EXPECT_TRUE(SystemAnswer(lonely, kRevoked)) << last_;
}

// Until root maps the issuer to the CA's responder, the AIA's dead responder leaves the answer
// unknown; until root trusts the foreign VA, that VA's signature counts for nothing. Both made
// with the console's windows and applied to the system user's scope reach the service.
TEST_F(ConsoleEndToEndTest, AWizardMappingAndATrustedVaReachTheService) {
    fs::create_directories(root_ / "work");
    fs::permissions(root_ / "work", fs::perms(0777));
    // The CA's own responder; the lonely certificate's AIA instead names a free port where nothing
    // listens.
    ASSERT_TRUE(world_.StartResponder()) << world_.error();
    const std::string lonely =
        world_.Issue("lonely", "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/");
    fs::path va;
    // A second responder signs with a VA of its own; `va` receives the path of that VA's
    // certificate, which the session is given to trust.
    const std::string foreign = world_.StartForeignResponder(&va);
    ASSERT_FALSE(foreign.empty()) << world_.error();
    const std::string vouched = world_.Issue("vouched", foreign);
    settings::Settings system;
    system.SetTreatUnknownAsError(false);
    ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    ASSERT_TRUE(world_.StartService()) << world_.error();
    // Before the session, neither certificate gets a usable answer.
    EXPECT_TRUE(SystemAnswer(lonely, kNoCheck)) << last_;
    EXPECT_TRUE(SystemAnswer(vouched, kNoCheck)) << last_;

    // The session is told which issuer to map, to which responder URL, and which VA file to trust.
    const auto changed =
        Session("AnAdministratorMapsAnIssuerAndTrustsAVa", std::nullopt, "/root",
                {"STWK_ISSUER_FILE=" + world_.ca_der().string(),
                 "STWK_RESPONDER_URL=" + world_.responder_url(), "STWK_VA_FILE=" + va.string()});
    EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
    // Once the mapping and the trusted VA are applied, both certificates check as good.
    EXPECT_TRUE(SystemAnswer(lonely, kGood)) << last_;
    EXPECT_TRUE(SystemAnswer(vouched, kGood)) << last_;
    for (const char* shot : {"console-mapping-issuer.png", "console-mapping-responder.png",
                             "console-responders-mapped.png", "console-store-picker.png",
                             "console-trust-va.png", "console-trust-added.png"})
        Keep(shot);
}

// On a server install the update thread downloads a CRL that the console adds for the system
// user, without a restart of the service.
TEST_F(ConsoleEndToEndTest, ACrlAddedForTheSystemUserIsDownloaded) {
    fs::create_directories(root_ / "work");
    auto ca = stwtest::TestCa::CreateRoot(root_ / "crl-ca", "/CN=Console CRL Root/O=Stwk");
    ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
    fs::create_directories(root_ / "www");
    fs::copy_file(ca.GenerateCrl("published"), root_ / "www/ca.crl");
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(root_ / "www"));
    // Writes 1 to the server-install value under the system key before the service starts, so the
    // service runs as a server install.
    ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                           platform::kSystemKeyPath, u"",
                                           common::kDravEInstalledValue, 1));
    ASSERT_TRUE(world_.StartService()) << world_.error();

    // Set in this process only for the session, which inherits it through env; it is removed again
    // at once so later tests do not see it.
    setenv("STWK_CRL_URL", server.Url("ca.crl").c_str(), 1);
    const auto added = Session("AnAdministratorAddsACrlForTheSystemUser", std::nullopt, "/root");
    unsetenv("STWK_CRL_URL");
    EXPECT_EQ(added.exit_code, 0) << added.out << added.err;
    Keep("console-crl-update.png");
    Keep("console-crl-cache-entry.png");
    settings::Settings stored;
    ASSERT_TRUE(stored.LoadFromLocation(settings::SystemSettingsLocation()));
    // The session must have turned caching on and stored an entry under the served URL.
    EXPECT_TRUE(stored.GetEnableCRLCaching());
    ASSERT_TRUE(stored.FindCRLCacheEntry(platform::Utf8ToUtf16(server.Url("ca.crl"))));

    // The download leaves the CRL and its index below the machine's folder.
    const auto indexed = [this] {
        // Walks with an error code, so a folder that does not exist yet counts as not indexed
        // instead of throwing.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_ / "var/lib/stellwick", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == "crlindex.dat")
                return true;
        }
        return false;
    };
    bool done = false;
    // Up to 150 polls of 200 ms, about 30 seconds, for the update thread to download and index the
    // CRL.
    for (int i = 0; i < 150 && !(done = indexed()); ++i)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(done) << "no crlindex.dat below " << (root_ / "var/lib/stellwick");
}

// A command line of the console's menu entry, with the build's program for the installed one;
// pkexec, which runs the rest as root, is left to the test.
struct MenuCommand {
    // The words of the line, in order, with pkexec and its --keep-cwd left out.
    std::vector<std::string> argv;
    // Set when the line ran the rest through pkexec.
    bool through_pkexec = false;
};

// Each line that starts with "Exec=" after a newline becomes one command; a line at the very start
// of the file is not found. Words are split at single spaces.
std::vector<MenuCommand> MenuEntryCommands() {
    const std::string entry =
        stwtest::ReadFileBytes(stwtest::BuildTool("console/stellwick-console.desktop"));
    std::vector<MenuCommand> commands;
    size_t at = 0;
    while ((at = entry.find("\nExec=", at)) != std::string::npos) {
        // Skips the six characters of "\nExec=".
        at += 6;
        const std::string line = entry.substr(at, entry.find('\n', at) - at);
        MenuCommand command;
        size_t start = 0;
        while (start < line.size()) {
            // For the last word, find gives npos, which min turns into the line's end.
            const size_t end = std::min(line.find(' ', start), line.size());
            std::string word = line.substr(start, end - start);
            start = end + 1;
            if (word == "pkexec" || word == "--keep-cwd") {
                command.through_pkexec = true;
                continue;
            }
            // The installed program's path is swapped for the build's, whatever folder the entry
            // names.
            if (word.ends_with("/stellcon"))
                word = stwtest::BuildTool("console/stellcon");
            command.argv.push_back(word);
        }
        commands.push_back(command);
    }
    return commands;
}

// With the machine's console switch off, nobody starts the console: not from the menu entry
// (its own line, or its administrator's action as pkexec runs it), not from a terminal, in no
// edition. With the switch as the package seeds it, or missing, the same lines start it.
TEST_F(ConsoleDesktopTest, TheMachinesSwitchKeepsTheConsoleFromStartingForAnyone) {
    // Needs root to write the machine's switch and alice to start as a user.
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    const fs::path folder = root_ / "work";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0777));
    const std::vector<MenuCommand> menu = MenuEntryCommands();
    // Later code relies on this order: menu[0] is the entry's own line and menu[1] is the action
    // run through pkexec.
    ASSERT_EQ(menu.size(), 2u) << "the entry's line and its administrator's action";
    ASSERT_FALSE(menu[0].through_pkexec);
    ASSERT_TRUE(menu[1].through_pkexec);

    // One way of starting: how, the extra switches, and whether it runs as root or as alice.
    struct Start {
        const char* how;
        std::vector<std::string> args;
        bool as_root;
    };
    const std::vector<Start> starts = {
        {"the menu entry", {}, false},
        {"the menu entry", {}, true},
        {"the administrator's menu action", {}, true},
        {"a terminal", {}, false},
        {"a terminal, /DESKTOP", {"/DESKTOP"}, false},
        {"a terminal, /DRAVE", {"/DRAVE"}, true},
        {"a terminal, /desktop /drave", {"/desktop", "/drave"}, true},
    };
    // Whether a console window showed before the program ended by itself.
    const auto shows_a_window = [&](const Start& start) {
        // No -u of SUDO_UID here: the console sees whatever this process passes on.
        std::vector<std::string> argv{"env", "-C", folder.string(), kRealLibraryPath};
        if (std::string(start.how).starts_with("the administrator"))
            argv.insert(argv.end(), menu[1].argv.begin(), menu[1].argv.end());
        else if (std::string(start.how).starts_with("the menu"))
            argv.insert(argv.end(), menu[0].argv.begin(), menu[0].argv.end());
        else
            argv.push_back(stwtest::BuildTool("console/stellcon"));
        argv.insert(argv.end(), start.args.begin(), start.args.end());
        stwtest::ChildProcess console;
        // Runs as alice unless `as_root`, in which case it runs as this process.
        EXPECT_TRUE(console.Start(argv, start.as_root ? std::nullopt : std::optional(alice.as())));
        const auto until = std::chrono::steady_clock::now() + kShowLimit;
        // Three outcomes. A Tallowmere window means it showed: Escape closes it and true is
        // returned. An end without a window must still be exit code 0, and returns false. Neither
        // within the limit is a failure.
        while (std::chrono::steady_clock::now() < until) {
            const auto windows = desktop_.FindWindows("^Tallowmere");
            if (!windows.empty()) {
                desktop_.KeysTo(windows[0], {"Escape"});
                console.Wait(10s);
                return true;
            }
            if (const auto ended = console.Wait(100ms)) {
                EXPECT_EQ(*ended, 0) << start.how << ": " << console.output();
                return false;
            }
        }
        ADD_FAILURE() << start.how << ": neither a window nor an end";
        return false;
    };

    // The switch off: ManagementConsole's ConsoleEnabled set to 0 under the machine's key.
    ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                           platform::kSystemKeyPath, u"ManagementConsole",
                                           u"ConsoleEnabled", 0));
    for (const Start& start : starts) {
        EXPECT_FALSE(shows_a_window(start))
            << start.how << (start.as_root ? " as root" : " as a user");
    }
    // A start refused by the switch must end quietly, with no message box.
    EXPECT_EQ(BoxLog(), "") << "a refused start shows nothing";

    // 1 writes the value back as 1; 2 deletes it, so the same starts are tried with the value
    // missing.
    for (uint32_t seeded : {1u, 2u}) {
        if (seeded == 1u) {
            ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                                   platform::kSystemKeyPath, u"ManagementConsole",
                                                   u"ConsoleEnabled", 1));
        } else {
            platform::registry::Key key;
            ASSERT_EQ(common::OpenRegistryKey(key, platform::registry::Root::LocalMachine,
                                              platform::kSystemKeyPath, u"ManagementConsole",
                                              platform::registry::Access::Write),
                      platform::kErrorSuccess);
            ASSERT_EQ(key.DeleteValue(u"ConsoleEnabled"), platform::kErrorSuccess);
        }
        // starts[0] is the menu entry as a user; starts[5] is /DRAVE as root.
        EXPECT_TRUE(shows_a_window(starts[0])) << "the menu entry as a user, switch " << seeded;
        EXPECT_TRUE(shows_a_window(starts[5])) << "/DRAVE as root, switch " << seeded;
    }
}

// The guides "Help" opens, beside the console where the package's rules install it.
class ConsoleHelpTest : public ConsoleDesktopTest {
  protected:
    // Installs the console and messages components into root_/installed with cmake's install
    // script, so the console runs from its installed folder beside its guides.
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        ConsoleDesktopTest::SetUp();
        if (IsSkipped())
            return;
        // The console's install rules and those of the one library of the project it loads.
        for (const char* folder : {"console", "messages"}) {
            const auto installed = stwtest::RunCommand(
                {"env", "DESTDIR=" + (root_ / "installed").string(), STWK_CMAKE,
                 "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INSTALL_COMPONENT=stellwick", "-P",
                 stwtest::BuildTool(std::string(folder) + "/cmake_install.cmake")});
            ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        }
        install_ = root_ / "installed/usr/lib/stellwick";
        // xdg-open records what it was asked to open.
        const fs::path bin = root_ / "bin";
        record_ = root_ / "record" / "xdg-open.args";
        fs::create_directories(record_.parent_path());
        fs::permissions(record_.parent_path(), fs::perms(0777));
        stwtest::WriteFileBytes(bin / "xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record_.string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms(0755));
        path_ = "PATH=" + bin.string() + ":" + getenv("PATH");
    }

    // Runs the installed console in its folder with `args`, presses "Help" and gives what
    // xdg-open was asked to open; the window is captured as `shot` first.
    std::string HelpOpens(const std::vector<std::string>& args, const std::string& edition,
                          const std::optional<stwtest::TestUser>& as, const std::string& shot) {
        // Removed first, so each run's record holds only what that run opened; a missing file is
        // not an error.
        std::error_code ignored;
        fs::remove(record_, ignored);
        // The installed console, started in its own folder and loading its library from there.
        std::vector<std::string> argv{"env",
                                      "-C",
                                      install_.string(),
                                      path_,
                                      "LD_LIBRARY_PATH=" + install_.string(),
                                      (install_ / "stellcon").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        stwtest::ChildProcess console;
        EXPECT_TRUE(console.Start(argv, as ? std::optional(as->as()) : std::nullopt));
        // A debug build of the library names every edition "Tallowmere Stellwick (Debug)".
        const auto window = desktop_.WaitForWindow("^Tallowmere ", kShowLimit);
        if (!window) {
            ADD_FAILURE() << edition << ": " << console.output();
            return "";
        }
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(desktop_.Screenshot(shots_ / shot, *window));
        Keep(shot);
        // "Help" is the button at the window's bottom left. A click waits for the pointer to
        // move, so no two clicks land on the same spot.
        const auto geometry = desktop_.Geometry(*window);
        EXPECT_TRUE(geometry);
        if (geometry)
            desktop_.Click(geometry->x + 30 + 4 * clicks_++, geometry->y + geometry->height - 20,
                           1);
        // Waits up to about 10 seconds for the record, then a little longer before closing.
        for (int i = 0; i < 100 && !fs::exists(record_); ++i)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(200ms);
        desktop_.KeysTo(*window, {"Escape"});
        EXPECT_EQ(console.Wait(10s), 0) << console.output();
        // A single argument was recorded; the one trailing newline is dropped, leaving the bare
        // path.
        std::string opened = stwtest::ReadFileBytes(record_);
        if (opened.ends_with('\n'))
            opened.pop_back();
        return opened;
    }

    fs::path install_;
    fs::path record_;
    std::string path_;
    int clicks_ = 0;
};

TEST_F(ConsoleHelpTest, EachEditionOpensItsInstalledGuide) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    struct Edition {
        const char* args;
        const char* name;
        bool as_user;
        const char* guide;
        const char* shot;
    };
    // The desktop edition opens a different guide for root than for alice; the server edition runs
    // as root only.
    const Edition editions[] = {
        {"/DESKTOP", "desktop, administrator", false, "Desktop Admin Guide.pdf",
         "console-help-desktop-admin.png"},
        {"/DESKTOP", "desktop, user", true, "Desktop User Guide.pdf",
         "console-help-desktop-user.png"},
        {"/DRAVE", "server", false, "DravE Admin Guide.pdf", "console-help-server.png"},
    };
    for (const Edition& edition : editions) {
        const std::string opened =
            HelpOpens({edition.args}, edition.name,
                      edition.as_user ? std::optional(alice) : std::nullopt, edition.shot);
        // The guide must be the installed file beside the console, and a real PDF.
        EXPECT_EQ(opened, (install_ / edition.guide).string()) << edition.shot;
        EXPECT_TRUE(stwtest::IsPdf(opened)) << opened;
    }
    EXPECT_EQ(BoxLog(), "");
}

// Root changes the system user's scope in every way that reaches the library before "Apply",
// then exports with "No" to saving first: the package holds the scope as stored, and the store
// is as it was.
TEST_F(ConsoleEndToEndTest, AnExportLeavesOutWhatWasNeverApplied) {
    const fs::path work = root_ / "work";
    fs::create_directories(work);
    // Copied from the source tree into the work folder the session runs in.
    fs::copy_file(fs::path(STWK_SOURCE_DIR) / "console/Stellwick Settings.ms_",
                  work / "Stellwick Settings.ms_");
    auto va = stwtest::TestCa::CreateRoot(root_ / "va", "/CN=Unapplied VA");
    // The stored values the package must carry, none of them changed by the session.
    settings::Settings system;
    system.SetMaxCacheLife(4100);
    system.SetUseProxy(true);
    system.SetProxyHost(u"stored.example");
    system.SetProxyPort(8080);
    ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    ASSERT_TRUE(world_.StartService()) << world_.error();
    const fs::path out = work / "system.deb";

    // The session is given an issuer, a VA certificate and the package's output path.
    const auto exported =
        Session("AnAdministratorExportsWithoutTheUnappliedChanges", std::nullopt, "/root",
                {"STWK_ISSUER_FILE=" + world_.ca_der().string(),
                 "STWK_VA_FILE=" + va.self().der.string(), "STWK_EXPORT_FILE=" + out.string()});
    EXPECT_EQ(exported.exit_code, 0) << exported.out << exported.err;
    for (const char* shot : {"console-export-unapplied.png", "console-export-save-changes.png"})
        Keep(shot);

    // What is stored and what the package holds, both read afresh here.
    settings::Settings stored;
    ASSERT_TRUE(stored.LoadFromLocation(settings::SystemSettingsLocation()));
    // The package is unpacked under root_/x and its system settings file is read directly.
    ASSERT_EQ(stwtest::RunCommand({"dpkg-deb", "--extract", out.string(), (root_ / "x").string()})
                  .exit_code,
              0);
    settings::Settings packaged;
    ASSERT_TRUE(packaged.LoadFromLocation(
        (root_ / "x/usr/share/stellwick/settings/stellwick-system-settings.cfg").u16string()));
    // The store and the package must agree: the seeded values kept, and no mapping, VA, CRL entry
    // or caching from the changes that were never applied.
    for (const settings::Settings* s : {&stored, &packaged}) {
        const bool is_stored = s == &stored;
        EXPECT_EQ(s->GetMaxCacheLife(), 4100u) << is_stored;
        EXPECT_EQ(s->ProxyHost(), u"stored.example") << is_stored;
        EXPECT_EQ(s->GetProxyPort(), 8080u) << is_stored;
        EXPECT_TRUE(s->GetResponderMappings().empty()) << is_stored;
        EXPECT_TRUE(s->GetTrustedVAs().empty()) << is_stored;
        EXPECT_TRUE(s->Values().CRLCacheEntries.empty()) << is_stored;
        EXPECT_FALSE(s->GetEnableCRLCaching()) << is_stored;
    }
}

// The system user's settings, stored by a newer version, are neither shown as defaults nor
// overwritten: root (started by no user) is told why and stays on the defaults, whose change is
// what a fresh process then reads; the system user's key is as it was.
TEST_F(ConsoleEndToEndTest, SettingsOfANewerVersionAreNeitherShownNorOverwritten) {
    fs::create_directories(root_ / "work");
    settings::Settings system;
    system.SetUseUserHomeForLogging(false);
    system.SetLoggingDir(u"/srv/stwk-logs");
    system.SetMaxResponderSkew(55);
    ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    // Marks the stored settings as written by settings version 4, which the library refuses to
    // load.
    ASSERT_TRUE(
        common::WriteRegistryDword(platform::registry::Root::LocalMachine, platform::kSystemKeyPath,
                                   settings::kSystemSettingsKeyName, u"SettingsVersion", 4));
    // A query of the system user's key taken before, and compared byte for byte afterwards.
    const auto stored_before =
        stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "query",
                             "HKLM\\Software\\Tallowmere\\Quorvane\\DravESettings"});
    ASSERT_EQ(stored_before.exit_code, 0) << stored_before.err;
    ASSERT_NE(stored_before.out.find("/srv/stwk-logs"), std::string::npos) << stored_before.out;

    const auto run = Session("RootIsToldWhyTheSystemUserCannotBeLoaded", std::nullopt, "/root");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    Keep("console-root-alone.png");
    Keep("console-newer-settings.png");

    const auto stored_after =
        stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "query",
                             "HKLM\\Software\\Tallowmere\\Quorvane\\DravESettings"});
    EXPECT_EQ(stored_after.out, stored_before.out);
    // A fresh process of the library: loading the system user fails with "0" and an error naming
    // version 4, while the defaults hold the responder skew of 77 that the session set.
    const auto read = stellcon_test::Drive(
        {"LoadSystemUser", "GetLastLoadError?", "LoadDefault", "GetResponderSkew"});
    EXPECT_EQ(read.at("LoadSystemUser"), "0");
    EXPECT_NE(read.at("GetLastLoadError").find("settings version 4"), std::string::npos);
    EXPECT_EQ(read.at("GetResponderSkew"), "77");
}

// A user whose settings hive is damaged is told which file it is and what to do, and the file is
// left as it was.
TEST_F(ConsoleEndToEndTest, ADamagedUserHiveIsNamedAndLeftAsItIs) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    fs::create_directories(root_ / "work");
    fs::permissions(root_ / "work", fs::perms(0777));
    // Loading and saving as alice creates her hive, which is then overwritten with 4096 bytes of
    // 'x'.
    ASSERT_EQ(
        stellcon_test::Drive({"LoadCurrentUser", "SaveCurrentUser"}, alice).at("SaveCurrentUser"),
        "1");
    const fs::path hive = home / ".config/Tallowmere/Stellwick/registry.hive";
    ASSERT_TRUE(fs::exists(hive));
    const std::string damaged(4096, 'x');
    stwtest::WriteFileBytes(hive, damaged);

    const auto run = Session("AUserWithADamagedHiveIsToldWhatToDo", alice, home.string(),
                             {"STWK_INVOKING_LOGIN=" + alice.login, "STWK_HIVE=" + hive.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    Keep("console-load-refused.png");
    // The session must leave the damaged file byte for byte as it was.
    EXPECT_EQ(stwtest::ReadFileBytes(hive), damaged);
}

// Root started through sudo edits the settings of the user who started it, as that user: a
// fresh process of that user reads them, the service answers that user by them, and the system
// user's answer stays as it was.
TEST_F(ConsoleEndToEndTest, RootThroughSudoEditsTheSettingsOfTheUserWhoStartedIt) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    fs::create_directories(root_ / "work");
    const std::string lonely =
        world_.Issue("lonely", "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/");
    // The defaults and the system user both start with unknown answers allowed, so alice's first
    // answer is unknown.
    settings::Settings defaults;
    defaults.SetTreatUnknownAsError(false);
    ASSERT_TRUE(defaults.SaveToLocation(settings::DefaultSettingsLocation()));
    ASSERT_TRUE(defaults.SaveToLocation(settings::SystemSettingsLocation()));
    ASSERT_TRUE(world_.StartService()) << world_.error();
    EXPECT_TRUE(AnswerHolds(alice, lonely, kNoCheck)) << last_;
    EXPECT_EQ(stellcon_test::Drive({"LoadCurrentUser", "GetTreatUnknownAsError"}, alice)
                  .at("GetTreatUnknownAsError"),
              "0");

    // Root's session with SUDO_UID naming alice must edit alice's settings, not root's.
    const auto run =
        Session("RootThroughSudoChangesTheInvokingUser", std::nullopt, "/root",
                {"SUDO_UID=" + std::to_string(alice.uid), "STWK_INVOKING_LOGIN=" + alice.login});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    Keep("console-sudo-user.png");

    // A fresh process of alice now reads the flag as set, and the service answers her by it, while
    // the system user's answer is still unknown.
    EXPECT_EQ(stellcon_test::Drive({"LoadCurrentUser", "GetTreatUnknownAsError"}, alice)
                  .at("GetTreatUnknownAsError"),
              "1");
    EXPECT_TRUE(AnswerHolds(alice, lonely, kRevoked)) << last_;
    EXPECT_TRUE(SystemAnswer(lonely, kNoCheck)) << last_;
    const auto hive = home / ".config/Tallowmere/Stellwick/registry.hive";
    // The hive must still belong to alice, not to root, which wrote it.
    struct stat status {};
    ASSERT_EQ(::stat(hive.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, alice.uid);
}

TEST_F(ConsoleDesktopTest, AUserCannotStartTheServerConsole) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    // A debug build lets every user start the server console, so the test is skipped then.
    const auto debug = stellcon_test::Drive({"IsDebugBuild"}, alice);
    if (debug.at("IsDebugBuild") != "0")
        GTEST_SKIP() << "a debug build of the library lets every user start the server console";
    const fs::path folder = root_ / "work";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0777));
    stwtest::ChildProcess console;
    ASSERT_TRUE(console.Start(Console(folder, {kRealLibraryPath}, {"/DRAVE"}), alice.as()));
    const auto box = desktop_.WaitForWindow("^Tallowmere Dravewell$", kShowLimit);
    ASSERT_TRUE(box) << console.output();
    // After dismissing the box the console ends with code 0, and no Tallowmere window remains.
    EXPECT_TRUE(BoxSaid("The DravE Management Console requires Administrator privileges to run."));
    desktop_.KeysTo(*box, {"Return"});
    EXPECT_EQ(console.Wait(10s), 0) << console.output();
    EXPECT_TRUE(desktop_.FindWindows("^Tallowmere").empty());
}

}  // namespace
