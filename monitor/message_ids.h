#pragma once

#include <cstdint>

#include "messages/message_ids.h"

// The texts the monitor shows and logs by name, from the message table.
namespace monitor::msg {

using namespace stelltext::msg;

// Logging classes of the settings' switches.
inline constexpr uint32_t kClassError = 1;

}  // namespace monitor::msg
