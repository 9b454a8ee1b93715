#pragma once

#include <cstdint>

// Ids of the CRL cache's log lines in the message table (all in the CRL class).
namespace engine::msg {

inline constexpr uint32_t kCrlLoading = 0x610A0C02;
inline constexpr uint32_t kCrlLoaded = 0x610A0C03;
inline constexpr uint32_t kCrlLoadFailed = 0xE10A0C04;
inline constexpr uint32_t kCrlIssuerNotFound = 0xE10A0C05;
inline constexpr uint32_t kCrlChecking = 0x610A0C06;
inline constexpr uint32_t kCrlNotNewer = 0x610A0C07;
inline constexpr uint32_t kCrlNotACrl = 0xA10A0C08;
inline constexpr uint32_t kCrlSaved = 0x610A0C09;
inline constexpr uint32_t kCrlUpdateFailed = 0xA10A0C0A;
inline constexpr uint32_t kCrlUnloaded = 0x610A0C0B;

}  // namespace engine::msg
