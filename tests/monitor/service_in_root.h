#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/services/service_control.h"

// The real service of the current private root, installed with "stellsvc /INSTALL" and
// controlled through the service manager that runs without systemd, as the monitor controls it.
namespace stwtest {

class ServiceInRoot {
  public:
    ServiceInRoot() = default;
    ~ServiceInRoot();  // stops and uninstalls it
    ServiceInRoot(const ServiceInRoot&) = delete;
    ServiceInRoot& operator=(const ServiceInRoot&) = delete;

    // Installs and starts it; true once it runs.
    bool Start(std::string* why);
    bool Stop();
    bool Resume();  // starts it again after Stop
    // The running service's process; 0 when none runs.
    pid_t pid() const;
    bool WaitFor(platform::ServiceState state, std::chrono::milliseconds limit) const;

  private:
    bool installed_ = false;
};

}  // namespace stwtest
