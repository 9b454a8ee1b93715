// The monitor program on a real desktop (Xvfb with a tray host), run by real users against the
// real service of a private root, used as a person uses it: the tray icon and its menu, boxes
// found by their captions and answered with keys, screenshots of what is shown.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings_locations.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/registry/install_path.h"
#include "tests/monitor/service_in_root.h"
#include "tests/provider/stellcapi/provider_world.h"
#include "tests/support/desktop_program_test.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::registry::Root;

constexpr auto kShowLimit = 30s;
// A tray menu not up this long after a click is clicked for again, this many times in all.
constexpr auto kMenuShowLimit = 10s;
constexpr int kMenuClicks = 3;
constexpr char kErrorCaption[] = "Tallowmere Stellwick Error";
// The monitor ends this soon after "Exit", whatever the service does. Under the sanitizers,
// whose work at exit (the leak check over every block still held) and whose slower steps under a
// full parallel run take seconds of their own, the run shows that the exit leaves no report; the
// normal build's run holds the time: below the pickup's 5-second exchange limit, so an exit that
// waited for the stalled exchange fails, with room for a loaded machine.
#ifdef STWK_SANITIZED
constexpr auto kExitLimit = 15s;
#else
constexpr auto kExitLimit = 4s;
#endif

class MonitorDesktopTest : public stwtest::DesktopProgramTest {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        DesktopProgramTest::SetUp();
        if (IsSkipped())
            return;
        // What the installer and the service make before users' programs run.
        platform::ErrorCode error = platform::kErrorSuccess;
        ASSERT_TRUE(platform::PrepareObjectFolder(&error)) << error;
    }

    std::vector<std::string> Monitor() const { return {stwtest::BuildTool("monitor/monitor")}; }

    // The lines the monitors' boxes wrote, with this text id.
    int BoxesWith(const char* text_id) const {
        const std::string log = BoxLog();
        int count = 0;
        for (size_t at = log.find(text_id); at != std::string::npos; at = log.find(text_id, at + 1))
            ++count;
        return count;
    }

    // Opens the tray icon's menu and returns once it shows (one more visible window of the
    // monitor's), so that keys pressed next reach it however slowly the machine draws it.
    // Whether the menu came up. A click that a loaded machine lost (the icon was not yet
    // taking input) is made again.
    [[nodiscard]] bool OpenTrayMenu(const stwtest::ChildProcess& monitor, int icon_x,
                                    int icon_y) const {
        const auto visible_windows = [&] {
            return stwtest::RunCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                        std::to_string(monitor.pid())})
                .out.size();
        };
        // The pointer leaves the icon first: a tooltip that hides as the menu shows would keep
        // the count the same.
        stwtest::RunCommand({"xdotool", "mousemove", "0", "0"});
        std::this_thread::sleep_for(300ms);
        const auto before = visible_windows();
        for (int click = 0; click < kMenuClicks; ++click) {
            desktop_.Click(icon_x, icon_y, 3);
            for (auto waited = 0ms; waited < kMenuShowLimit; waited += 100ms) {
                if (visible_windows() > before) {
                    std::this_thread::sleep_for(300ms);
                    return true;
                }
                std::this_thread::sleep_for(100ms);
            }
        }
        return false;
    }

    static void SetMonitorValue(std::u16string_view name, uint32_t value) {
        ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath,
                                               u"Monitor", name, value));
    }

    // The machine lets its users start the console and switch the system, as the package sets.
    static void AllowConsole() {
        ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath,
                                               u"ManagementConsole", u"ConsoleEnabled", 1));
        ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath,
                                               u"ManagementConsole\\Tabs", u"General", 1));
    }
};

TEST_F(MonitorDesktopTest, OneMonitorPerSessionWithItsTrayMenuAndAboutBox) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    AllowConsole();
    stwtest::ChildProcess first;
    ASSERT_TRUE(first.Start(Monitor(), alice.as()));
    const auto tray = desktop_.WaitForTrayIcons(1, kShowLimit);
    ASSERT_TRUE(tray) << first.output();
    const auto [icon_x, icon_y] = stwtest::DesktopSession::LastTrayIcon(*tray);

    // The menu at a right click on the icon, and the About box from it.
    ASSERT_TRUE(OpenTrayMenu(first, icon_x, icon_y));
    ASSERT_TRUE(desktop_.Screenshot(shots_ / "monitor-tray-menu.png"));
    Keep("monitor-tray-menu.png");
    desktop_.Keys({"Up", "Up", "Return"});
    const auto about = desktop_.WaitForWindow("About Tallowmere Stellwick", kShowLimit);
    ASSERT_TRUE(about);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(desktop_.Screenshot(shots_ / "monitor-about.png", *about));
    Keep("monitor-about.png");
    desktop_.KeysTo(*about, {"Return"});
    EXPECT_TRUE(desktop_.WaitForNoWindow("About Tallowmere Stellwick", kShowLimit));

    // The desktop's shell restarts: the icon docks in the new tray host by itself.
    ASSERT_TRUE(desktop_.RestartTrayHost());
    EXPECT_TRUE(desktop_.WaitForTrayIcons(1, kShowLimit));

    // A second monitor of the same user in the same session says so and ends.
    stwtest::ChildProcess second;
    ASSERT_TRUE(second.Start(Monitor(), alice.as()));
    const auto box = desktop_.WaitForWindow("Already Running", kShowLimit);
    ASSERT_TRUE(box) << second.output();
    // The whole line: the box ends with the text, not with an empty line.
    EXPECT_EQ(
        BoxesWith(
            "0x61050543 0x61050544\tAlready Running\tThe Stellwick Monitor is already running.\n"),
        1)
        << BoxLog();
    desktop_.KeysTo(*box, {"Return"});
    EXPECT_EQ(second.Wait(10s), 0) << second.output();

    // The same user in another session runs a monitor of its own.
    if (!stwtest::NewSessionsAvailable())
        GTEST_SKIP() << "no audit sessions here: a second session cannot be made";
    stwtest::ChildProcess other_session;
    ASSERT_TRUE(other_session.Start(stwtest::InNewSession(alice, Monitor())));
    EXPECT_TRUE(desktop_.WaitForTrayIcons(2, kShowLimit)) << other_session.output();
    EXPECT_TRUE(desktop_.FindWindows("Already Running").empty());
    EXPECT_EQ(BoxesWith("0x61050544"), 1);
    EXPECT_TRUE(first.running());
}

TEST_F(MonitorDesktopTest, WhenTheServiceGoesAUserMayRetryAndAnAdministratorsRestartIsRefused) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(admin, stwtest::kUserAdmin);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(admin);
    SetMonitorValue(u"ServiceTimeout", 1);
    SetMonitorValue(u"PingTimeout", 500);
    SetMonitorValue(u"PingFrequency", 300);
    SetMonitorValue(u"PingFailureThreshold", 2);
    stwtest::ServiceInRoot service;
    std::string why;
    ASSERT_TRUE(service.Start(&why)) << why;

    stwtest::ChildProcess user_monitor;
    ASSERT_TRUE(user_monitor.Start(Monitor(), alice.as()));
    ASSERT_TRUE(desktop_.WaitForTrayIcons(1, kShowLimit)) << user_monitor.output();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(desktop_.FindWindows(kErrorCaption).empty());
    ASSERT_TRUE(service.Stop());

    // A user who may not control the service is asked to try the service again.
    auto box = desktop_.WaitForWindow(kErrorCaption, kShowLimit);
    ASSERT_TRUE(box) << user_monitor.output();
    EXPECT_EQ(BoxesWith("0xe105054d"), 1);
    desktop_.KeysTo(*box, {"Escape"});
    ASSERT_TRUE(desktop_.WaitForNoWindow(kErrorCaption, kShowLimit));

    // An administrator is offered the restart; the service manager refuses it to a user who
    // is not root, and the box says why. (A threshold out of reach keeps the offer that a
    // further run of failed pings makes out of this part.)
    SetMonitorValue(u"PingFailureThreshold", 1000);
    stwtest::ChildProcess admin_monitor;
    ASSERT_TRUE(admin_monitor.Start(Monitor(), admin.as()));
    box = desktop_.WaitForWindow(kErrorCaption, kShowLimit);
    ASSERT_TRUE(box) << admin_monitor.output();
    EXPECT_EQ(BoxesWith("0xe105054e"), 1);
    desktop_.KeysTo(*box, {"Return"});
    ASSERT_TRUE(desktop_.WaitForNoWindow(kErrorCaption, 5s) || BoxesWith("0xe1050557") == 1);
    box = desktop_.WaitForWindow(kErrorCaption, kShowLimit);
    ASSERT_TRUE(box);
    EXPECT_EQ(BoxesWith("0xe1050557"), 1);
    EXPECT_EQ(BoxesWith("Access is denied."), 1) << BoxLog();
    desktop_.KeysTo(*box, {"Return"});
    EXPECT_TRUE(service.WaitFor(platform::ServiceState::Stopped, 1s));

    // The user's run of failed pings brought one offer, however long it lasted.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(BoxesWith("0xe105054d"), 1);
}

// The restart offer waits for its answer without holding the tray icon's menu: the user
// switches the system off and exits the monitor through it, the box still unanswered.
TEST_F(MonitorDesktopTest, AnUnansweredRestartOfferLeavesTheTrayMenuUsable) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    AllowConsole();
    SetMonitorValue(u"ServiceTimeout", 1);
    // No service runs in this root: the offer comes a second after the start.
    stwtest::ChildProcess monitor;
    ASSERT_TRUE(monitor.Start(Monitor(), alice.as()));
    const auto tray = desktop_.WaitForTrayIcons(1, kShowLimit);
    ASSERT_TRUE(tray) << monitor.output();
    const auto box = desktop_.WaitForWindow(kErrorCaption, kShowLimit);
    ASSERT_TRUE(box) << monitor.output();
    EXPECT_EQ(BoxesWith("0xe105054d"), 1);

    const auto [icon_x, icon_y] = stwtest::DesktopSession::LastTrayIcon(*tray);
    ASSERT_TRUE(OpenTrayMenu(monitor, icon_x, icon_y)) << monitor.output();
    ASSERT_TRUE(desktop_.Screenshot(shots_ / "monitor-menu-beside-offer.png"));
    Keep("monitor-menu-beside-offer.png");
    // Up from the bottom, whatever the pointer left highlighted: Exit, About, Logs, Management
    // Console, Disable System.
    desktop_.Keys({"Up", "Up", "Up", "Up", "Up", "Return"});
    const auto enabled = [&] {
        return settings::LoadUserSettings(
                   home, settings::UsersSettingsLocation(platform::SidText(alice.uid)), alice.uid)
            ->GetEnableAgent();
    };
    for (int i = 0; i < 100 && enabled(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(enabled());
    EXPECT_EQ(desktop_.FindWindows(kErrorCaption).size(), 1u);

    ASSERT_TRUE(OpenTrayMenu(monitor, icon_x, icon_y)) << monitor.output();
    desktop_.Keys({"Up", "Return"});  // "Exit"
    EXPECT_EQ(monitor.Wait(kShowLimit), 0) << monitor.output();
    EXPECT_TRUE(desktop_.WaitForNoWindow(kErrorCaption, kShowLimit));
    EXPECT_EQ(BoxesWith("0xe105054d"), 1);
}

TEST_F(MonitorDesktopTest, ExitWhileAPickupWaitsOnAStalledServiceEndsBeforeTheExchangeLimit) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::ServiceInRoot service;
    std::string why;
    ASSERT_TRUE(service.Start(&why)) << why;
    stwtest::ChildProcess monitor;
    ASSERT_TRUE(monitor.Start(Monitor(), alice.as()));
    const auto tray = desktop_.WaitForTrayIcons(1, kShowLimit);
    ASSERT_TRUE(tray) << monitor.output();

    // The user's pickup event, set as the service sets it, once the monitor watches it.
    const auto pickup_name = common::MakePickupEventName(platform::UserName(alice.uid), 0);
    std::unique_ptr<platform::NamedEvent> pickup;
    for (int i = 0; i < 100 && !pickup; ++i) {
        platform::ErrorCode error = platform::kErrorSuccess;
        pickup = platform::NamedEvent::Open(*pickup_name, alice.uid, &error);
        if (!pickup)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(pickup);
    const pid_t service_pid = service.pid();
    kill(service_pid, SIGSTOP);
    // Resumed however the test ends, so that the service can be stopped.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{service_pid};
    pickup->Set();
    std::this_thread::sleep_for(700ms);

    const auto [icon_x, icon_y] = stwtest::DesktopSession::LastTrayIcon(*tray);
    ASSERT_TRUE(OpenTrayMenu(monitor, icon_x, icon_y)) << monitor.output();
    const auto began = std::chrono::steady_clock::now();
    desktop_.Keys({"Up", "Return"});  // "Exit", the menu's last item
    const auto code = monitor.Wait(kExitLimit + 5s);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(code.has_value()) << monitor.output();
    EXPECT_EQ(*code, 0) << monitor.output();
    EXPECT_LT(took, kExitLimit);
    EXPECT_EQ(monitor.output().find("Sanitizer"), std::string::npos) << monitor.output();
    EXPECT_EQ(monitor.output().find("runtime error"), std::string::npos) << monitor.output();
}

TEST_F(MonitorDesktopTest, RevokedChecksReachTheirUsersMonitorAlone) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    stwtest::ProviderWorld world;
    ASSERT_TRUE(world.Prepare(root_)) << world.error();
    world.Issue("Revoked Leaf");
    world.Revoke("Revoked Leaf", "keyCompromise");
    ASSERT_TRUE(world.StartResponder()) << world.error();
    ASSERT_TRUE(world.StartService()) << world.error();
    const fs::path done = root_ / "done";
    setenv("STWK_SESSION_CERTS", world.certs().c_str(), 1);
    setenv("STWK_SESSION_SHOTS", shots_.c_str(), 1);
    setenv("STWK_SESSION_DONE", done.c_str(), 1);
    setenv("STWK_SESSION_STWCHECK", stwtest::BuildTool("tools/stwcheck/stwcheck").c_str(), 1);
    const std::string session_test = stwtest::BuildTool("tests/monitor/monitor_session_test");

    stwtest::ChildProcess bystander;
    ASSERT_TRUE(bystander.Start(
        {session_test, "--gtest_filter=UserSession.SeesNoneOfAnotherUsersNotifications"},
        bob.as()));
    ASSERT_TRUE(bystander.WaitForOutput("[bystander ready]", kShowLimit)) << bystander.output();

    const auto receiver = stwtest::RunCommand(
        {session_test, "--gtest_filter=UserSession.ReceivesItsOwnNotifications"}, alice.as());
    EXPECT_EQ(receiver.exit_code, 0) << receiver.out << receiver.err;
    Keep("monitor-popup-desktop.png");
    Keep("monitor-history-desktop.png");

    stwtest::WriteFileBytes(done, "");
    EXPECT_EQ(bystander.Wait(60s), 0) << bystander.output();
    world.StopService();
}

}  // namespace
