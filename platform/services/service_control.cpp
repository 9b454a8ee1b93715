#include "platform/services/service_control.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/folders.h"
#include "platform/services/fallback_service_control.h"
#include "platform/services/systemd_service_control.h"

namespace platform {
namespace {

// How often the wait helpers look at the state.
constexpr std::chrono::milliseconds kPollPause{100};
// A start that was asked for may still show "stopped" this long before it counts as failed.
constexpr std::chrono::milliseconds kStartGrace{2000};
// What the helpers report when the control manager or the service cannot be opened.
constexpr ErrorCode kCannotOpen = 1;

using Clock = std::chrono::steady_clock;

// Sleeps one poll pause (less when the end is nearer); true when `stop` was raised.
bool PauseWithin(Clock::time_point end, const StopSignal* stop) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    const auto pause = std::clamp(left, std::chrono::milliseconds(0), kPollPause);
    if (stop)
        return stop->WaitFor(pause);
    std::this_thread::sleep_for(pause);
    return false;
}

}  // namespace

bool IsValidServiceName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
           });
}

std::unique_ptr<ServiceControl> OpenServiceControl() {
    // systemd reads units only from the machine's own folders: a system that runs inside a
    // private root is controlled by the fallback.
    if (Root() == std::filesystem::path("/") && sd_booted() > 0)
        return std::make_unique<SystemdServiceControl>(std::make_unique<ProcessCommandRunner>());
    return std::make_unique<FallbackServiceControl>();
}

ErrorCode StopServiceAndWait(ServiceControl& control, std::string_view name, uint32_t limit_ms,
                             const StopSignal* stop) {
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    ServiceStatus status;
    ErrorCode error = control.Query(name, &status);
    if (error == kErrorServiceDoesNotExist)
        return kErrorSuccess;
    if (error == kErrorFailedServiceControllerConnect)
        return kCannotOpen;
    if (error != kErrorSuccess)
        return error;
    if (status.state == ServiceState::Stopped)
        return kErrorSuccess;
    if (status.state != ServiceState::StopPending) {
        error = control.Stop(name);
        if (error != kErrorSuccess && error != kErrorServiceNotActive)
            return error;
    }
    for (;;) {
        error = control.Query(name, &status);
        if (error != kErrorSuccess)
            return error;
        if (status.state == ServiceState::Stopped)
            return kErrorSuccess;
        if (Clock::now() >= end)
            return kErrorTimeout;
        if (PauseWithin(end, stop))
            return kErrorCancelled;
    }
}

ErrorCode StartServiceAndWait(ServiceControl& control, std::string_view name, uint32_t timeout_ms,
                              const StopSignal* stop) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::optional<Clock::time_point> started;
    for (;;) {
        ServiceStatus status;
        ErrorCode error = control.Query(name, &status);
        if (error == kErrorServiceDoesNotExist || error == kErrorFailedServiceControllerConnect)
            return kCannotOpen;
        if (error != kErrorSuccess)
            return error;
        if (status.state == ServiceState::Running)
            return kErrorSuccess;
        if (status.state == ServiceState::Stopped) {
            if (!started) {
                error = control.Start(name);
                if (error != kErrorSuccess && error != kErrorServiceAlreadyRunning)
                    return error;
                started = Clock::now();
            } else if (Clock::now() - *started > kStartGrace) {
                return kErrorServiceNotActive;  // it ended while starting
            }
        }
        if (Clock::now() >= end)
            return kErrorTimeout;
        if (PauseWithin(end, stop))
            return kErrorCancelled;
    }
}

ErrorCode RestartService(ServiceControl& control, std::string_view name, uint32_t limit_ms) {
    if (ErrorCode error = StopServiceAndWait(control, name, limit_ms); error != kErrorSuccess)
        return error;
    return StartServiceAndWait(control, name, limit_ms);
}

}  // namespace platform
