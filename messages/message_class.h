#pragma once

#include <cstdint>

namespace stelltext {

// The class of a logged message: each has its own log file and logging switch.
enum class MessageClass : uint32_t {
    Debug = 0,
    Error = 1,
    Unknown = 2,
    Revoked = 3,
    Good = 4,
    Crl = 5
};

}  // namespace stelltext
