#pragma once

#include <memory>

#include "platform/services/command_runner.h"
#include "platform/services/service_control.h"

namespace platform {

// Control through systemctl (by its absolute path, with an argument list). Start and stop use
// --no-block: like the service control manager they ask and return; the wait helpers poll.
class SystemdServiceControl : public ServiceControl {
  public:
    static constexpr const char* kSystemctl = "/usr/bin/systemctl";

    explicit SystemdServiceControl(std::unique_ptr<CommandRunner> runner);
    ErrorCode Install(const ServiceConfig& config) override;
    ErrorCode Uninstall(std::string_view name) override;
    ErrorCode Start(std::string_view name) override;
    ErrorCode Stop(std::string_view name) override;
    ErrorCode Query(std::string_view name, ServiceStatus* status) override;

  private:
    int Systemctl(std::vector<std::string> arguments, std::string* out = nullptr);
    std::unique_ptr<CommandRunner> runner_;
};

}  // namespace platform
