/*
 * Runs the stop-then-start of the service on its own thread. The one stop signal is handed to both
 * waits, and Cancel raises it. finished_ and result_ are the atomics the owner polls from its own
 * thread.
 */
#include "monitor/service_restart.h"

#include <system_error>

#include "platform/services/service_control.h"

namespace monitor {

ServiceRestart::~ServiceRestart() {
    Cancel();
}

bool ServiceRestart::Start(const RestartLimits& limits) {
    // A thread that has ended but was never joined still counts, so each object starts at most one
    // thread.
    if (thread_.joinable())
        return false;
    try {
        thread_ = std::thread(&ServiceRestart::Run, this, limits);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ServiceRestart::Cancel() {
    stop_.Raise();
    if (thread_.joinable())
        thread_.join();
}

void ServiceRestart::Run(RestartLimits limits) {
    auto control = platform::OpenServiceControl();
    platform::ErrorCode result =
        platform::StopServiceAndWait(*control, platform::kServiceName, limits.stop_ms, &stop_);
    // The start is tried only after the stop succeeded; otherwise the stop's error is the result.
    if (result == platform::kErrorSuccess)
        result = platform::StartServiceAndWait(*control, platform::kServiceName, limits.start_ms,
                                               &stop_);
    // result_ is stored before finished_, so whoever sees finished() true reads the final result.
    result_ = result;
    finished_ = true;
}

}  // namespace monitor
