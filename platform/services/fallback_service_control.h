#pragma once

#include <filesystem>
#include <string_view>

#include "platform/services/service_control.h"

namespace platform {

// For machines without systemd: the service runs detached (its own session, reparented away
// from the starter) from the unit file's ExecStart. <root>/run/stellwick/services/ holds
// <name>.pid ("pid start-time", so a reused pid is not taken for the service) and <name>.state,
// which the starter, the stopper and the service itself (through NotifyReady and NotifyStopping,
// which find the file in STWK_SERVICE_STATE_FILE) keep current. Stop sends SIGTERM.
class FallbackServiceControl : public ServiceControl {
  public:
    static constexpr const char* kStateFileVariable = "STWK_SERVICE_STATE_FILE";

    ErrorCode Install(const ServiceConfig& config) override;
    ErrorCode Uninstall(std::string_view name) override;
    ErrorCode Start(std::string_view name) override;
    ErrorCode Stop(std::string_view name) override;
    ErrorCode Query(std::string_view name, ServiceStatus* status) override;
};

std::filesystem::path ServiceRunDir();  // <root>/run/stellwick/services

}  // namespace platform
