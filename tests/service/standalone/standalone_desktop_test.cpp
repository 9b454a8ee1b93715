// stellsvc "/STANDALONE" as an administrator runs it: on a real desktop (Xvfb) with a real OCSP
// responder, the provider and the check tool, found and used with the X tools; and without a
// desktop, where SIGTERM is its Quit.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "service/standalone/standalone_api.h"
#include "service/standalone/window_layout.h"
#include "tests/provider/stellcapi/provider_world.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_session.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kShowLimit = 30s;
constexpr auto kStopLimit = 60s;
constexpr int32_t kStalledCheckMs = 120000;
constexpr char kStarted[] = "Tallowmere Stellwick service started successfully.";
constexpr char kStopped[] = "Tallowmere Stellwick stopped.";

std::vector<std::string> Standalone() {
    return {stwtest::BuildTool("service/stellsvc"), "/STANDALONE"};
}

// The files a process has mapped.
std::string MapsOf(pid_t pid) {
    return stwtest::ReadFileBytes(fs::path("/proc") / std::to_string(pid) / "maps");
}

class StandaloneTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        // Under the sanitizers, the program's own leaks count, not those of the desktop's
        // libraries.
        const std::string lsan =
            std::string("suppressions=") + STWK_SOURCE_DIR + "/tests/support/lsan-desktop.supp";
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
        settings::Settings system;
        system.SetEnableAgent(true);
        ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
};

class StandaloneDesktopTest : public StandaloneTest {
  protected:
    void SetUp() override {
        StandaloneTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        std::string why;
        if (!desktop_.Start(&why))
            GTEST_SKIP() << "no desktop for window tests: " << why;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    // What a person copies out of the window: every line of its text.
    std::string CopiedText(const std::string& window) const {
        desktop_.KeysTo(window, {"ctrl+a", "ctrl+c"});
        return stwtest::RunCommand({"xclip", "-o", "-selection", "clipboard"}).out;
    }

    // The darkest grey level (0 black to 1 white) inside the Quit button, from a screenshot.
    double DarkestInQuitButton(const std::string& window, const std::string& shot) const {
        const fs::path png = stwtest::ScreenshotDir() / shot;
        if (!desktop_.Screenshot(png, window))
            return -1;
        const auto geometry = desktop_.Geometry(window);
        if (!geometry)
            return -1;
        // Inside the button's border, around its text.
        constexpr int kInset = 4;
        const int x = geometry->width - standalone::kMargin - standalone::kButtonWidth + kInset;
        const int y = geometry->height - standalone::kMargin - standalone::kButtonHeight + kInset;
        const std::string crop = std::to_string(standalone::kButtonWidth - 2 * kInset) + "x" +
                                 std::to_string(standalone::kButtonHeight - 2 * kInset) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
        const auto level =
            stwtest::RunCommand({"convert", png.string(), "-crop", crop, "-colorspace", "Gray",
                                 "-format", "%[fx:minima]", "info:"});
        return level.exit_code == 0 ? std::stod(level.out) : -1;
    }

    void ClickQuit(const std::string& window) const {
        const auto geometry = desktop_.Geometry(window);
        ASSERT_TRUE(geometry);
        desktop_.Click(
            geometry->x + geometry->width - standalone::kMargin - standalone::kButtonWidth / 2,
            geometry->y + geometry->height - standalone::kMargin - standalone::kButtonHeight / 2,
            1);
    }

    stwtest::DesktopSession desktop_;
};

TEST_F(StandaloneDesktopTest, ServesBesideOneWindowAndQuitClosesItOnlyAfterTheStop) {
    const std::string good = world_.Issue("good");
    const std::string revoked = world_.Issue("revoked");
    world_.Revoke("revoked", "keyCompromise");
    // A responder that takes the connection and never answers keeps a check in flight until the
    // test closes it (the time-out is far away).
    std::optional<stwtest::SilentServer> silent(std::in_place);
    const std::string stalled = world_.Issue("stalled", silent->url());
    settings::Settings system;
    system.SetEnableAgent(true);
    system.SetSocketTimeout(kStalledCheckMs);
    ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    ASSERT_TRUE(world_.StartResponder()) << world_.error();

    stwtest::ChildProcess service;
    ASSERT_TRUE(service.Start(Standalone()));
    const auto window = desktop_.WaitForWindow(standalone::kCaption, kShowLimit);
    ASSERT_TRUE(window) << service.output();
    ASSERT_TRUE(world_.syslog().WaitFor(kStarted, kShowLimit)) << world_.syslog().received();

    // The service answers while the window shows its steps.
    auto answer = world_.Check(std::nullopt, {good});
    EXPECT_EQ(answer.exit_code, 0) << answer.out << answer.err;
    EXPECT_NE(answer.out.find("dwError: 0x00000000 good"), std::string::npos) << answer.out;
    answer = world_.Check(std::nullopt, {revoked});
    EXPECT_EQ(answer.exit_code, 1) << answer.out << answer.err;
    EXPECT_NE(answer.out.find("dwError: 0x80092010 revoked"), std::string::npos) << answer.out;
    const auto ping = stwtest::RunCommand({stwtest::BuildTool("tests/service/service_client"),
                                           "notify", "SYSTEM", "self", "N/A", "3"});
    EXPECT_EQ(ping.exit_code, 0) << ping.out << ping.err;
    EXPECT_NE(ping.out.find("status=1"), std::string::npos) << ping.out;

    // A second one ends on its own and shows nothing.
    stwtest::ChildProcess second;
    ASSERT_TRUE(second.Start(Standalone()));
    EXPECT_TRUE(second.Wait(kShowLimit)) << second.output();
    EXPECT_EQ(desktop_.FindWindows(standalone::kCaption).size(), 1u);

    const double enabled = DarkestInQuitButton(*window, "standalone-window.png");
    EXPECT_EQ(CopiedText(*window),
              "Initializing validation system.\n\n"
              "Initializing communication channel with CAPI plugin.\n\n"
              "Initializing communication channel for Monitors.\n\n"
              "Creating settings reload event.\n\n"
              "Pre-caching the system user.\n\n"
              "Running.\n\n");

    // Quit while a check waits for its responder: the stop order waits for it, and so does the
    // window, with its button greyed.
    stwtest::ChildProcess in_flight;
    ASSERT_TRUE(in_flight.Start(world_.CheckCommand({stalled})));
    ASSERT_TRUE(silent->WaitForClient(kShowLimit));
    ClickQuit(*window);
    std::this_thread::sleep_for(300ms);
    const double disabled = DarkestInQuitButton(*window, "standalone-window-quitting.png");
    EXPECT_LT(enabled, 0.25) << "the enabled button's text is dark";
    EXPECT_GT(disabled, enabled + 0.2) << "a greyed button's text is light";
    EXPECT_EQ(desktop_.FindWindows(standalone::kCaption).size(), 1u);
    EXPECT_EQ(world_.syslog().Drain().find(kStopped), std::string::npos);

    silent.reset();  // the waiting connection is refused
    EXPECT_TRUE(in_flight.WaitForOutput("dwError", kStopLimit)) << "the check got its answer";
    EXPECT_TRUE(desktop_.WaitForNoWindow(standalone::kCaption, kStopLimit));
    EXPECT_TRUE(world_.syslog().WaitFor(kStopped, 100ms)) << world_.syslog().received();
    // What it said on the way out (sanitizer reports included), for the message below.
    service.WaitForOutput("\x01never\x01", kStopLimit);
    EXPECT_EQ(service.Wait(kStopLimit), 0) << service.output();
}

// Without a desktop: the window runs offscreen and SIGTERM (a shutdown, a log-off) is its Quit.
TEST_F(StandaloneTest, SigtermRunsTheStopOrderWithoutADesktop) {
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    stwtest::ChildProcess service;
    ASSERT_TRUE(service.Start(Standalone()));
    ASSERT_TRUE(world_.syslog().WaitFor(kStarted, kShowLimit)) << service.output();
    const std::string maps = MapsOf(service.pid());
    EXPECT_NE(maps.find(STWK_STANDALONE_LIBRARY), std::string::npos);
    EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
    service.Signal(SIGTERM);
    service.WaitForOutput("\x01never\x01", kStopLimit);
    EXPECT_EQ(service.Wait(kStopLimit), 0) << service.output();
    EXPECT_TRUE(world_.syslog().WaitFor(kStopped, 1s)) << world_.syslog().received();
}

TEST_F(StandaloneTest, AsAServiceItLoadsNeitherTheWindowNorQt) {
    ASSERT_TRUE(world_.StartService()) << world_.error();
    const std::string maps = MapsOf(world_.service().pid());
    ASSERT_NE(maps.find("stellsvc"), std::string::npos);
    EXPECT_EQ(maps.find(STWK_STANDALONE_LIBRARY), std::string::npos);
    EXPECT_EQ(maps.find("libQt6"), std::string::npos);
    EXPECT_EQ(world_.StopService(), 0);
}

TEST_F(StandaloneTest, WithoutAnyDisplayItSaysSoAndStartsNothing) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    const auto run = stwtest::RunCommand(Standalone());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    EXPECT_EQ(world_.syslog().Drain(), "");
}

}  // namespace
