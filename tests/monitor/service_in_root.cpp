/*
 * Drives the private root's real service for tests through a FallbackServiceControl made fresh in
 * each method. Start runs the built stellsvc tool with /INSTALL and then polls until the service
 * reports Running. Stop and Resume wrap the platform's stop-and-wait and start-and-wait helpers.
 * The destructor stops and uninstalls only once Start has been called, whatever Start returned.
 */
#include "tests/monitor/service_in_root.h"

#include <thread>

#include "platform/services/fallback_service_control.h"
#include "tests/support/child_process.h"

namespace stwtest {
namespace {

using namespace std::chrono_literals;

// How long Start polls for Running before it gives up.
constexpr auto kStateLimit = 60s;
constexpr uint32_t kStopLimitMs = 30000;

}  // namespace

ServiceInRoot::~ServiceInRoot() {
    if (!installed_)
        return;
    Stop();
    platform::FallbackServiceControl control;
    control.Uninstall(platform::kServiceName);
}

bool ServiceInRoot::Start(std::string* why) {
    const auto install = RunCommand({BuildTool("service/stellsvc"), "/INSTALL"});
    // Set before the exit code is checked, so even a failed install is stopped and uninstalled by
    // the destructor.
    installed_ = true;
    if (install.exit_code != 0) {
        *why = "stellsvc /INSTALL failed: " + install.err;
        return false;
    }
    if (!WaitFor(platform::ServiceState::Running, kStateLimit)) {
        *why = "the service never ran";
        return false;
    }
    return true;
}

bool ServiceInRoot::Stop() {
    platform::FallbackServiceControl control;
    return platform::StopServiceAndWait(control, platform::kServiceName, kStopLimitMs) == 0;
}

bool ServiceInRoot::Resume() {
    platform::FallbackServiceControl control;
    return platform::StartServiceAndWait(control, platform::kServiceName, kStopLimitMs) == 0;
}

pid_t ServiceInRoot::pid() const {
    platform::FallbackServiceControl control;
    platform::ServiceStatus status;
    // A failed query counts the same as no process and gives 0.
    return control.Query(platform::kServiceName, &status) == 0 ? status.pid : 0;
}

bool ServiceInRoot::WaitFor(platform::ServiceState state, std::chrono::milliseconds limit) const {
    platform::FallbackServiceControl control;
    const auto end = std::chrono::steady_clock::now() + limit;
    // do-while: the status is queried at least once, even when the limit is zero.
    do {
        platform::ServiceStatus status;
        if (control.Query(platform::kServiceName, &status) == 0 && status.state == state)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace stwtest
