/*
 * Opens the platform's service control and passes stopping and waiting on to it, returning its
 * result unchanged.
 */
#include "common/helpers/service_helpers.h"

#include "platform/services/service_control.h"

namespace common {

platform::ErrorCode StopServiceAndWait(std::string_view service_name, uint32_t limit_ms) {
    auto control = platform::OpenServiceControl();
    return platform::StopServiceAndWait(*control, service_name, limit_ms);
}

}  // namespace common
