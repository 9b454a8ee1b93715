// The service body as the stand-alone window drives it, through the window library's C
// interface, in a private root: its step texts in order, nothing told to a service manager, and a
// stop asked before the body starts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "common/helpers/registry_helpers.h"
#include "common/helpers/user_helpers.h"
#include "messages/message_ids.h"
#include "platform/registry/install_path.h"
#include "platform/services/fallback_service_control.h"
#include "service/engine_hooks.h"
#include "service/standalone_mode.h"
#include "tests/service/datagram_receiver.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace msg = stelltext::msg;

// Step callback given to run_service. The opaque pointer is the fixture's steps_ vector, so each
// message id the body reports is appended in the order it was reported.
void Record(void* steps, uint32_t id) {
    static_cast<std::vector<uint32_t>*>(steps)->push_back(id);
}

// Gives each test a private root, with receivers standing in for the system log and for a service
// manager's notify socket, plus the engine hooks and the recorded steps.
class StandaloneSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        // Where a service manager would listen: a stand-alone body must tell neither.
        setenv("NOTIFY_SOCKET", notify_.path().c_str(), 1);
        // Points the fallback service control at a state file inside the private root; the steps
        // test requires that this file is never created.
        setenv(platform::FallbackServiceControl::kStateFileVariable, state_file_.c_str(), 1);
    }
    // Both variables name paths inside this test's root, so they are cleared for later tests in
    // the process.
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv(platform::FallbackServiceControl::kStateFileVariable);
    }

    // Writes 1 to the system key's installed value; with the server product present, the body adds
    // the CRL thread step.
    static void InstallServerProduct() {
        ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                               platform::kSystemKeyPath, u"",
                                               common::kDravEInstalledValue, 1));
    }

    stwtest::TempRoot root_;
    stwtest::DatagramReceiver syslog_{root_ / "dev/log"};
    stwtest::DatagramReceiver notify_{root_ / "notify.sock"};
    fs::path state_file_ = root_ / "service.state";
    service::EngineHooks engine_;
    std::vector<uint32_t> steps_;
};

// Whether the server product is installed.
class StandaloneStepsTest : public StandaloneSessionTest,
                            public testing::WithParamInterface<bool> {};

TEST_P(StandaloneStepsTest, StepTextsGoToTheWindowAndNothingToAServiceManager) {
    const bool server_product = GetParam();
    if (server_product)
        InstallServerProduct();
    service::StandaloneSession session(engine_.Make());
    const StwkStandaloneService* interface = session.service();
    // run_service blocks until request_stop, so the body runs on its own thread while the test
    // waits for the started message in the log.
    std::thread body(
        [&] { EXPECT_EQ(interface->run_service(interface->context, &Record, &steps_), 0); });
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick service started successfully.", 30s));
    // The stop is asked only after the started message, so the body has reached Running and the
    // whole halt sequence follows.
    interface->request_stop(interface->context);
    body.join();

    std::vector<uint32_t> expected{
        msg::kTextInitializing, msg::kTextRequestChannel, msg::kTextNotificationChannel,
        msg::kTextReloadEvent,  msg::kTextPrecaching,     msg::kTextCrlThread,
        msg::kTextRunning,      msg::kTextHalting,        msg::kTextClosingEvents,
        msg::kTextReleasing};
    // Without the server product the CRL thread step is absent, so the ten expected ids become
    // nine.
    if (!server_product)
        std::erase(expected, msg::kTextCrlThread);
    EXPECT_EQ(steps_, expected);
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick stopped.", 5s)) << syslog_.received();
    // A stand-alone body must write nothing to the notify socket and create no fallback state
    // file.
    EXPECT_EQ(notify_.Drain(), "");
    EXPECT_FALSE(fs::exists(state_file_));
}

INSTANTIATE_TEST_SUITE_P(ServerProduct, StandaloneStepsTest, testing::Bool(),
                         [](const auto& param_info) {
                             return param_info.param ? "Installed" : "Absent";
                         });

TEST_F(StandaloneSessionTest, AStopAskedBeforeTheBodyStartsIsKept) {
    service::StandaloneSession session(engine_.Make());
    const StwkStandaloneService* interface = session.service();
    // The stop comes before run_service is even called; the body must still honour it.
    interface->request_stop(interface->context);
    auto body = std::async(std::launch::async, [&] {
        return interface->run_service(interface->context, &Record, &steps_);
    });
    // If the body is still running after 30 s, a second stop is asked so that get() below cannot
    // hang the test.
    if (body.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the body ran on after the stop";
        interface->request_stop(interface->context);
    }
    EXPECT_EQ(body.get(), 0);

    // A kept early stop skips Running, yet the body still ends with the releasing step.
    EXPECT_EQ(std::count(steps_.begin(), steps_.end(), msg::kTextRunning), 0);
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.back(), msg::kTextReleasing);
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick stopped.", 5s)) << syslog_.received();
    // Start-up never completed, so the started message never reached the log.
    EXPECT_EQ(syslog_.received().find("started successfully"), std::string::npos);
}

}  // namespace
