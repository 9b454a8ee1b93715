#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_error.h"

namespace common {

// Stops the service and waits at most limit_ms: 0 once it is stopped (also when it is not
// installed), 1460 when it still stops at the limit, otherwise the error that kept it from
// being queried or stopped (5 when the caller may not stop it).
platform::ErrorCode StopServiceAndWait(std::string_view service_name, uint32_t limit_ms);

}  // namespace common
