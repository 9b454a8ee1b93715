/*
 * Tests StopServiceAndWait through the machine's own service control. SetUp installs a test
 * service built from the tree and starts it, waiting up to 10 seconds. TearDown SIGKILLs whatever
 * pid the service still reports, so no service process outlives a test. One test stops the service
 * and shows that stopping an already stopped or never installed service also succeeds. The other
 * runs a peer program as another user and expects its stop to fail while the service keeps
 * running.
 */
#include "common/helpers/service_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/services/service_control.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using platform::ServiceState;

// The machine's own service control (the fallback backend where no systemd runs), driving a
// stand-in service below a private root.
class ServiceHelpers : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        control_ = platform::OpenServiceControl();
        platform::ServiceConfig config;
        config.display_name = "Tallowmere Stellwick";
        config.executable = stwtest::BuildTool("tests/platform/services/stwk_test_service");
        ASSERT_EQ(control_->Install(config), platform::kErrorSuccess);
        ASSERT_EQ(platform::StartServiceAndWait(*control_, "stellsvc", 10000),
                  platform::kErrorSuccess);
    }
    // TearDown runs even when SetUp failed, hence the null check on control_ and the check for a
    // positive pid.
    void TearDown() override {
        platform::ServiceStatus status;
        if (control_ && control_->Query("stellsvc", &status) == platform::kErrorSuccess &&
            status.pid > 0) {
            kill(status.pid, SIGKILL);
        }
    }
    // A failed query is reported through EXPECT, but the state read is still returned to the
    // caller.
    ServiceState State() {
        platform::ServiceStatus status;
        EXPECT_EQ(control_->Query("stellsvc", &status), platform::kErrorSuccess);
        return status.state;
    }

    stwtest::TempRoot root_;
    std::unique_ptr<platform::ServiceControl> control_;
};

TEST_F(ServiceHelpers, StopsARunningServiceAndAcceptsAStoppedOne) {
    EXPECT_EQ(common::StopServiceAndWait("stellsvc", 10000), platform::kErrorSuccess);
    EXPECT_EQ(State(), ServiceState::Stopped);
    EXPECT_EQ(common::StopServiceAndWait("stellsvc", 10000), platform::kErrorSuccess);
    // A name that was never installed counts as nothing to stop.
    EXPECT_EQ(common::StopServiceAndWait("not-installed", 10000), platform::kErrorSuccess);
}

TEST_F(ServiceHelpers, ACallerThatMayNotStopItGetsTheErrorNotStopped) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    // Exit code 0 only means the peer ran; its verdict is the printed "result N". Neither 0 nor
    // 1460 is accepted, and the service must still be running.
    const auto result = stwtest::RunCommand(
        {stwtest::BuildTool("tests/common/helpers/stop_service_peer"), "stellsvc", "2000"},
        alice.as());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out, "result 0\n");
    EXPECT_NE(result.out, "result 1460\n");
    EXPECT_EQ(State(), ServiceState::Running);
}

}  // namespace
