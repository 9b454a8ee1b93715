#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop_signal.h"
#include "platform/win_error.h"

// Installing and controlling the system's service (stellsvc). Two backends behind one
// interface: systemd, where it runs as PID 1, and a pid-file-and-signals fallback for machines
// without it. Both install the same unit file. Results are Windows error numbers:
// 1060 not installed, 1056 already running, 1062 not running, 1460 time-out, 5 not allowed.
namespace platform {

inline constexpr std::string_view kServiceName = "stellsvc";

// The service control manager's state numbers.
enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    uint32_t wait_hint_ms = 0;
    pid_t pid = 0;  // 0 when stopped
};

struct ServiceConfig {
    std::string name{kServiceName};
    std::string display_name;
    std::string description;
    std::filesystem::path executable;  // absolute
    std::vector<std::string> arguments;
};

class ServiceControl {
  public:
    virtual ~ServiceControl() = default;
    // Writes the unit (again, when installed already) and enables it.
    virtual ErrorCode Install(const ServiceConfig& config) = 0;
    virtual ErrorCode Uninstall(std::string_view name) = 0;
    // Asks for a start or a stop and returns without waiting for it.
    virtual ErrorCode Start(std::string_view name) = 0;
    virtual ErrorCode Stop(std::string_view name) = 0;
    virtual ErrorCode Query(std::string_view name, ServiceStatus* status) = 0;
};

// systemd when the machine was booted with it, else the fallback.
std::unique_ptr<ServiceControl> OpenServiceControl();

// 0 once stopped, also for a service that is not installed; 1460 when it is still stopping at
// the limit; 1223 when `stop` was raised first; otherwise the failing call's error.
ErrorCode StopServiceAndWait(ServiceControl& control, std::string_view name, uint32_t limit_ms,
                             const StopSignal* stop = nullptr);
// 0 once running (starting it when stopped); 1460 when it is still starting at the limit; 1223
// when `stop` was raised first; otherwise the failing call's error (1060 when not installed).
ErrorCode StartServiceAndWait(ServiceControl& control, std::string_view name, uint32_t timeout_ms,
                              const StopSignal* stop = nullptr);
// Stops (each step within limit_ms) and starts the service again.
ErrorCode RestartService(ServiceControl& control, std::string_view name, uint32_t limit_ms);

// Service names are plain: letters, digits, '-', '_' and '.'.
bool IsValidServiceName(std::string_view name);

}  // namespace platform
