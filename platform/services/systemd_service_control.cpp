/*
 * Drives systemd units through systemctl, run by the injected CommandRunner with the binary's path
 * put first. Install writes the unit file, then reloads and enables it. Start and Stop query
 * first, so that they can answer 1060, 1056 or 1062 as the service control manager would, and then
 * ask with --no-block. Query turns systemctl show output into a ServiceStatus, and every other
 * method that needs the state goes through it.
 */
#include "platform/services/systemd_service_control.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/services/unit_file.h"

namespace platform {
namespace {

constexpr mode_t kUnitMode = 0644;
// What systemd's own TimeoutStopSec gives a stopping service.
constexpr uint32_t kStopHintMs = 30000;

std::string UnitName(std::string_view name) {
    return std::string(name) + ".service";
}

}  // namespace

SystemdServiceControl::SystemdServiceControl(std::unique_ptr<CommandRunner> runner)
    : runner_(std::move(runner)) {}

// Output the caller does not want still needs a buffer, since the runner is always given one.
int SystemdServiceControl::Systemctl(std::vector<std::string> arguments, std::string* out) {
    arguments.insert(arguments.begin(), kSystemctl);
    std::string ignored;
    return runner_->Run(arguments, out != nullptr ? out : &ignored);
}

ErrorCode SystemdServiceControl::Install(const ServiceConfig& config) {
    if (!IsValidServiceName(config.name))
        return kErrorInvalidName;
    // A failed write is reported as 5, whatever its cause.
    if (!WriteFileAtomically(UnitFilePath(config.name), UnitFileText(config), kUnitMode))
        return kErrorAccessDenied;
    // The reload must come first so that systemd sees the new file before enabling it. A failed
    // reload skips the enable.
    if (Systemctl({"daemon-reload"}) != 0 || Systemctl({"enable", UnitName(config.name)}) != 0)
        return kErrorFailedServiceControllerConnect;
    return kErrorSuccess;
}

ErrorCode SystemdServiceControl::Uninstall(std::string_view name) {
    if (!IsValidServiceName(name))
        return kErrorInvalidName;
    const auto unit = UnitFilePath(name);
    if (access(unit.c_str(), F_OK) != 0)
        return kErrorServiceDoesNotExist;
    // A failed disable is ignored, because the unit file is removed either way.
    Systemctl({"disable", UnitName(name)});
    if (unlink(unit.c_str()) != 0)
        return kErrorAccessDenied;
    if (Systemctl({"daemon-reload"}) != 0)
        return kErrorFailedServiceControllerConnect;
    return kErrorSuccess;
}

ErrorCode SystemdServiceControl::Start(std::string_view name) {
    ServiceStatus status;
    if (ErrorCode error = Query(name, &status); error != kErrorSuccess)
        return error;
    // StartPending and StopPending count as running here too, so a start asked during a stop is
    // refused with 1056.
    if (status.state != ServiceState::Stopped)
        return kErrorServiceAlreadyRunning;
    if (Systemctl({"start", "--no-block", UnitName(name)}) != 0)
        return kErrorAccessDenied;
    return kErrorSuccess;
}

ErrorCode SystemdServiceControl::Stop(std::string_view name) {
    ServiceStatus status;
    if (ErrorCode error = Query(name, &status); error != kErrorSuccess)
        return error;
    // Only Stopped is refused. A stop asked while the unit is already stopping is sent again.
    if (status.state == ServiceState::Stopped)
        return kErrorServiceNotActive;
    if (Systemctl({"stop", "--no-block", UnitName(name)}) != 0)
        return kErrorAccessDenied;
    return kErrorSuccess;
}

// Reads the lines "LoadState=...", "ActiveState=..." and "MainPID=..." of systemctl show.
ErrorCode SystemdServiceControl::Query(std::string_view name, ServiceStatus* status) {
    if (!IsValidServiceName(name))
        return kErrorInvalidName;
    std::string out;
    if (Systemctl({"show", "--property=LoadState,ActiveState,MainPID", UnitName(name)}, &out) != 0)
        return kErrorFailedServiceControllerConnect;
    std::string load_state;
    std::string active_state;
    pid_t pid = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "LoadState") {
            load_state = value;
        } else if (key == "ActiveState") {
            active_state = value;
        } else if (key == "MainPID") {
            // A value strtol cannot read becomes 0.
            pid = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
        }
    }
    // No LoadState line means systemctl answered with something other than the asked properties.
    if (load_state.empty())
        return kErrorFailedServiceControllerConnect;
    if (load_state == "not-found")
        return kErrorServiceDoesNotExist;
    *status = ServiceStatus{};
    // inactive, failed or any other state leaves the default Stopped. In that case pid stays 0, as
    // ServiceStatus expects.
    if (active_state == "active" || active_state == "reloading") {
        status->state = ServiceState::Running;
    } else if (active_state == "activating") {
        status->state = ServiceState::StartPending;
    } else if (active_state == "deactivating") {
        status->state = ServiceState::StopPending;
        status->wait_hint_ms = kStopHintMs;
    }
    if (status->state != ServiceState::Stopped)
        status->pid = pid;
    return kErrorSuccess;
}

}  // namespace platform
