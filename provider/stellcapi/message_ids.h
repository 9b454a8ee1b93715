#pragma once

#include <cstdint>

#include "messages/class_log.h"

// What the provider logs; the texts are in the message table.
namespace provider::msg {

// The classes the provider logs in.
inline constexpr uint32_t kClassDebug = static_cast<uint32_t>(stelltext::MessageClass::Debug);
inline constexpr uint32_t kClassError = static_cast<uint32_t>(stelltext::MessageClass::Error);

inline constexpr uint32_t kNoProfileFolder = 0xE1030301;
inline constexpr uint32_t kNoMemoryForProfileFolder = 0xE1030302;
inline constexpr uint32_t kStatusTooSmall = 0xE1030303;
inline constexpr uint32_t kVerifyingCertificates = 0x61030304;
inline constexpr uint32_t kValidationFailed = 0xE1030305;
inline constexpr uint32_t kClientNotConnected = 0xE1030306;
inline constexpr uint32_t kRequestNotSerialized = 0xE1030307;
inline constexpr uint32_t kRequestNotSent = 0xE1030308;
inline constexpr uint32_t kNoReply = 0xE1030309;
inline constexpr uint32_t kCannotConnect = 0xE103030A;

}  // namespace provider::msg
