/*
 * Tests service control on two backends, plus the unit-file writer. For the systemd backend, a
 * FakeSystemctl records every argv and answers "show" with canned properties. This lets the tests
 * check the exact systemctl commands and how LoadState, ActiveState and MainPID become a
 * ServiceStatus. The fallback backend runs the built test service as a real process, and its tests
 * drive install, start, stop, restart, kill and uninstall through the wait helpers. Tests that
 * touch files hold a TempRoot for their whole duration.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>

#include "platform/services/fallback_service_control.h"
#include "platform/services/service_control.h"
#include "platform/services/systemd_service_control.h"
#include "platform/services/unit_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using namespace platform;

// Every test installs this config. Its executable is the built test service, so the checks on
// /proc exe links can compare against it. Arguments default to none, and the timeout test passes
// the delay options.
ServiceConfig TestServiceConfig(std::vector<std::string> arguments = {}) {
    ServiceConfig config;
    config.display_name = "Tallowmere Stellwick";
    config.description = "Performs certificate validation via OSCP";
    config.executable = stwtest::BuildTool("tests/platform/services/stwk_test_service");
    config.arguments = std::move(arguments);
    return config;
}

std::string ExeOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST(UnitFile, IsANotifyServiceWhoseCommandReadsBackWordForWord) {
    stwtest::TempRoot root;
    // Each argument exercises one escaping rule: a space, a quote and a backslash, a percent sign,
    // a dollar sign, and a non-ASCII character.
    ServiceConfig config = TestServiceConfig(
        {"/SERVICE", "two words", "quote\"back\\slash", "100%", "$HOME", "\u00e9"});
    const std::string text = UnitFileText(config);
    EXPECT_NE(text.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(text.find("\nDescription=Tallowmere Stellwick\n"), std::string::npos);
    EXPECT_NE(text.find("\nTimeoutStopSec=30\n"), std::string::npos);
    // Systemd treats % and $ as special, so the writer quotes each argument and doubles them:
    // "100%" is written as "100%%" and "$HOME" as "$$HOME".
    EXPECT_NE(text.find("\"100%%\" \"$$HOME\""), std::string::npos) << text;
    ASSERT_TRUE(WriteFileAtomically(UnitFilePath("stellsvc"), text, 0644));
    // The read-back must undo all escaping: the result is the executable followed by every
    // argument exactly as given.
    auto command = ReadUnitCommand(UnitFilePath("stellsvc"));
    ASSERT_TRUE(command);
    std::vector<std::string> expected{config.executable.string()};
    expected.insert(expected.end(), config.arguments.begin(), config.arguments.end());
    EXPECT_EQ(*command, expected);
}

// systemctl cannot run here (no systemd as PID 1): a stand-in answers and records the calls.
class FakeSystemctl : public CommandRunner {
  public:
    // Records every argv in call order. Only a "show" call gets output, and the exit code is
    // always 0, so any failure seen by the caller comes from parsing the output.
    int Run(const std::vector<std::string>& argv, std::string* out) override {
        calls.push_back(argv);
        if (argv.size() > 1 && argv[1] == "show")
            *out = show_output;
        return 0;
    }
    std::vector<std::vector<std::string>> calls;
    std::string show_output;
};

// One row: the show output, the error Query should return and, on success only, the expected
// state, pid and wait hint.
struct SystemdCase {
    std::string show_output;
    ErrorCode error;
    ServiceState state;
    pid_t pid;
    uint32_t hint;
};

class SystemdQuery : public ::testing::TestWithParam<SystemdCase> {};

TEST_P(SystemdQuery, MapsTheUnitStateOntoServiceStates) {
    auto fake = std::make_unique<FakeSystemctl>();
    fake->show_output = GetParam().show_output;
    // The raw pointer is taken before ownership moves into the control, and it stays valid while
    // the control lives.
    FakeSystemctl* calls = fake.get();
    SystemdServiceControl control(std::move(fake));
    ServiceStatus status;
    EXPECT_EQ(control.Query("stellsvc", &status), GetParam().error);
    // Query makes exactly one systemctl call, asking for just the three properties it maps.
    ASSERT_EQ(calls->calls.size(), 1u);
    EXPECT_EQ(calls->calls[0], (std::vector<std::string>{"/usr/bin/systemctl", "show",
                                                         "--property=LoadState,ActiveState,MainPID",
                                                         "stellsvc.service"}));
    if (GetParam().error == kErrorSuccess) {
        EXPECT_EQ(status.state, GetParam().state);
        EXPECT_EQ(status.pid, GetParam().pid);
        EXPECT_EQ(status.wait_hint_ms, GetParam().hint);
    }
}

// gtest prints a failing case by its show output.
void PrintTo(const SystemdCase& c, std::ostream* out) {
    *out << c.show_output;
}

// Mapping table: not-found gives ServiceDoesNotExist; active, activating and deactivating give
// Running, StartPending and StopPending with MainPID. Deactivating also carries a 30000 ms hint,
// matching TimeoutStopSec=30. Failed counts as Stopped, and empty output gives
// FailedServiceControllerConnect.
INSTANTIATE_TEST_SUITE_P(
    States, SystemdQuery,
    ::testing::Values(SystemdCase{"LoadState=not-found\nActiveState=inactive\nMainPID=0\n",
                                  kErrorServiceDoesNotExist, ServiceState::Stopped, 0, 0},
                      SystemdCase{"LoadState=loaded\nActiveState=active\nMainPID=42\n",
                                  kErrorSuccess, ServiceState::Running, 42, 0},
                      SystemdCase{"LoadState=loaded\nActiveState=activating\nMainPID=42\n",
                                  kErrorSuccess, ServiceState::StartPending, 42, 0},
                      SystemdCase{"LoadState=loaded\nActiveState=deactivating\nMainPID=42\n",
                                  kErrorSuccess, ServiceState::StopPending, 42, 30000},
                      SystemdCase{"LoadState=loaded\nActiveState=failed\nMainPID=0\n",
                                  kErrorSuccess, ServiceState::Stopped, 0, 0},
                      SystemdCase{"", kErrorFailedServiceControllerConnect, ServiceState::Stopped,
                                  0, 0}));

// Install writes the unit file first, then runs daemon-reload before enable, so systemd sees the
// new unit before enabling it.
TEST(SystemdControl, InstallsAndStartsThroughSystemctlWithoutAShell) {
    stwtest::TempRoot root;
    auto fake = std::make_unique<FakeSystemctl>();
    FakeSystemctl* systemctl = fake.get();
    SystemdServiceControl control(std::move(fake));
    ASSERT_EQ(control.Install(TestServiceConfig()), kErrorSuccess);
    EXPECT_TRUE(std::filesystem::exists(UnitFilePath("stellsvc")));
    ASSERT_EQ(systemctl->calls.size(), 2u);
    EXPECT_EQ(systemctl->calls[0],
              (std::vector<std::string>{"/usr/bin/systemctl", "daemon-reload"}));
    EXPECT_EQ(systemctl->calls[1],
              (std::vector<std::string>{"/usr/bin/systemctl", "enable", "stellsvc.service"}));

    systemctl->calls.clear();
    // Start and Stop query the state first. Inactive makes Stop answer ServiceNotActive without a
    // stop call, and active makes Start answer ServiceAlreadyRunning.
    systemctl->show_output = "LoadState=loaded\nActiveState=inactive\nMainPID=0\n";
    EXPECT_EQ(control.Start("stellsvc"), kErrorSuccess);
    EXPECT_EQ(systemctl->calls.back(),
              (std::vector<std::string>{"/usr/bin/systemctl", "start", "--no-block",
                                        "stellsvc.service"}));
    EXPECT_EQ(control.Stop("stellsvc"), kErrorServiceNotActive);
    systemctl->show_output = "LoadState=loaded\nActiveState=active\nMainPID=7\n";
    EXPECT_EQ(control.Start("stellsvc"), kErrorServiceAlreadyRunning);
    EXPECT_EQ(control.Stop("stellsvc"), kErrorSuccess);
    EXPECT_EQ(
        systemctl->calls.back(),
        (std::vector<std::string>{"/usr/bin/systemctl", "stop", "--no-block", "stellsvc.service"}));
    // A name with path parts is refused before any command runs.
    EXPECT_EQ(control.Start("../x"), kErrorInvalidName);
}

// The fallback backend with a real service process.
class FallbackControl : public ::testing::Test {
  protected:
    // Kills any process still recorded, so a failed test cannot leave the service running into the
    // next one.
    void TearDown() override {
        ServiceStatus status;
        if (control_.Query("stellsvc", &status) == kErrorSuccess && status.pid > 0)
            kill(status.pid, SIGKILL);
    }
    ServiceStatus QueryNow() {
        ServiceStatus status;
        EXPECT_EQ(control_.Query("stellsvc", &status), kErrorSuccess);
        return status;
    }

    stwtest::TempRoot root_;
    FallbackServiceControl control_;
};

// Before install, Query reports ServiceDoesNotExist, stopping counts as success, and starting
// returns a nonzero error.
TEST_F(FallbackControl, InstallStartStopUninstall) {
    ServiceStatus status;
    EXPECT_EQ(control_.Query("stellsvc", &status), kErrorServiceDoesNotExist);
    EXPECT_EQ(StopServiceAndWait(control_, "stellsvc", 1000), kErrorSuccess)
        << "a service that is not installed counts as stopped";
    EXPECT_EQ(StartServiceAndWait(control_, "stellsvc", 1000), 1u);

    ASSERT_EQ(control_.Install(TestServiceConfig()), kErrorSuccess);
    // A second Install over an existing one also succeeds.
    ASSERT_EQ(control_.Install(TestServiceConfig()), kErrorSuccess) << "install is idempotent";
    EXPECT_EQ(QueryNow().state, ServiceState::Stopped);
    ASSERT_EQ(StartServiceAndWait(control_, "stellsvc", 10000), kErrorSuccess);
    status = QueryNow();
    EXPECT_EQ(status.state, ServiceState::Running);
    EXPECT_EQ(ExeOf(status.pid), TestServiceConfig().executable.string());
    // The service runs in a session of its own, so it is not tied to the test's session.
    EXPECT_NE(getsid(status.pid), getsid(0)) << "detached into a session of its own";
    EXPECT_EQ(control_.Start("stellsvc"), kErrorServiceAlreadyRunning);

    const pid_t pid = status.pid;
    ASSERT_EQ(StopServiceAndWait(control_, "stellsvc", 10000), kErrorSuccess);
    EXPECT_EQ(QueryNow().state, ServiceState::Stopped);
    EXPECT_TRUE(ExeOf(pid).empty()) << "the process is gone";
    EXPECT_EQ(control_.Stop("stellsvc"), kErrorServiceNotActive);

    EXPECT_EQ(control_.Uninstall("stellsvc"), kErrorSuccess);
    EXPECT_EQ(control_.Uninstall("stellsvc"), kErrorServiceDoesNotExist);
}

// The service delays both readiness and exit by 2000 ms. The 300 ms waits therefore time out with
// the state still pending, and the 10000 ms waits then succeed.
TEST_F(FallbackControl, WaitsEndWithTimeoutWhileTheServiceIsPending) {
    ASSERT_EQ(control_.Install(
                  TestServiceConfig({"--ready-after-ms", "2000", "--stop-after-ms", "2000"})),
              kErrorSuccess);
    EXPECT_EQ(StartServiceAndWait(control_, "stellsvc", 300), kErrorTimeout);
    EXPECT_EQ(QueryNow().state, ServiceState::StartPending);
    ASSERT_EQ(StartServiceAndWait(control_, "stellsvc", 10000), kErrorSuccess);

    EXPECT_EQ(StopServiceAndWait(control_, "stellsvc", 300), kErrorTimeout);
    ServiceStatus status = QueryNow();
    EXPECT_EQ(status.state, ServiceState::StopPending);
    // The hint is the 30000 ms the service passes to NotifyStopping.
    EXPECT_EQ(status.wait_hint_ms, 30000u);
    EXPECT_EQ(StopServiceAndWait(control_, "stellsvc", 10000), kErrorSuccess);
}

TEST_F(FallbackControl, AKilledServiceIsStoppedAndRestartsWithANewProcess) {
    ASSERT_EQ(control_.Install(TestServiceConfig()), kErrorSuccess);
    ASSERT_EQ(StartServiceAndWait(control_, "stellsvc", 10000), kErrorSuccess);
    const pid_t first = QueryNow().pid;
    ASSERT_EQ(RestartService(control_, "stellsvc", 10000), kErrorSuccess);
    const pid_t second = QueryNow().pid;
    EXPECT_NE(second, first);
    EXPECT_EQ(QueryNow().state, ServiceState::Running);

    kill(second, SIGKILL);
    // Polls for up to 100 × 20 ms = 2 s until the fallback notices the killed process.
    for (int i = 0; i < 100 && QueryNow().state != ServiceState::Stopped; ++i)
        usleep(20000);
    EXPECT_EQ(QueryNow().state, ServiceState::Stopped);
    ASSERT_EQ(StartServiceAndWait(control_, "stellsvc", 10000), kErrorSuccess);
}

// Install does not check that the executable exists; Start reports kErrorFileNotFound and the
// state stays Stopped.
TEST_F(FallbackControl, AServiceThatCannotRunIsReported) {
    ServiceConfig config = TestServiceConfig();
    config.executable = root_.path() / "missing-program";
    ASSERT_EQ(control_.Install(config), kErrorSuccess);
    EXPECT_EQ(control_.Start("stellsvc"), kErrorFileNotFound);
    EXPECT_EQ(QueryNow().state, ServiceState::Stopped);
}

}  // namespace
