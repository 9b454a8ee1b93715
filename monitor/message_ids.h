#pragma once

#include <cstdint>

#include "messages/message_class.h"
#include "messages/message_ids.h"

// The texts the monitor shows and logs by name, from the message table.
namespace monitor::msg {

using namespace stelltext::msg;

// Logging classes of the settings' switches.
inline constexpr uint32_t kClassError = static_cast<uint32_t>(stelltext::MessageClass::Error);

}  // namespace monitor::msg
