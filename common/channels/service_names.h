#pragma once

#include <cstdint>

// Names of the service that its clients need too: the single-instance mutex doubles as the
// test whether the service runs.
namespace common {

inline constexpr char16_t kServiceMutexBase[] = u"validation-service-mutex";
inline constexpr uint32_t kServiceMutexWaitMs = 3000;

}  // namespace common
