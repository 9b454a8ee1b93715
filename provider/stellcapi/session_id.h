#pragma once

#include <cstdint>

namespace provider {

// The terminal-services session a process belongs to; 0 when it cannot be had.
uint32_t GetProcessSessionId(uint32_t process_id);

}  // namespace provider
