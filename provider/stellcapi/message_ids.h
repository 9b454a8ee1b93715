#pragma once

#include <cstdint>

// What the provider logs; the texts are in the message table.
namespace provider::msg {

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
