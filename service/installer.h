#pragma once

#include "platform/services/service_control.h"

// Installing the service with the platform's service manager and registering the revocation
// provider, and taking both away again.
namespace service {

inline constexpr char kServiceDisplayName[] = "Tallowmere Stellwick";
inline constexpr char kServiceDescription[] = "Performs certificate validation via OSCP";
inline constexpr char16_t kUninstallMutexBase[] = u"twclient-uninxtall-mutex";
inline constexpr uint32_t kServiceStopLimitMs = 30000;
// Longest accepted path of the program itself.
inline constexpr size_t kMaxModulePath = 1024;

// Creates and starts the service (an installed one counts as created, and is neither changed
// nor started), then puts the provider first in the revocation providers' list. Failures show
// their message box; true when done.
bool InstallService(platform::ServiceControl& control);
// Stops the monitor (unless told not to), the console and the test tool, unregisters the
// provider, stops and removes the service, and stops any other instance of it.
bool UninstallService(platform::ServiceControl& control, bool leave_monitor_running);

}  // namespace service
