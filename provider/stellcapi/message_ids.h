#pragma once

#include <cstdint>

#include "messages/class_log.h"
#include "messages/message_ids.h"

// What the provider logs by name; the texts are in the message table.
namespace provider::msg {

using namespace stelltext::msg;

// The classes the provider logs in.
inline constexpr uint32_t kClassDebug = static_cast<uint32_t>(stelltext::MessageClass::Debug);
inline constexpr uint32_t kClassError = static_cast<uint32_t>(stelltext::MessageClass::Error);

}  // namespace provider::msg
