#pragma once

#include "messages/message_text.h"

// The texts the monitor shows and logs, by message id.
namespace monitor::msg {

using stelltext::MessageId;

inline constexpr MessageId kCaptionError = 0xE1040401;
inline constexpr MessageId kCaptionFeatureDisabled = 0x61040403;
inline constexpr MessageId kFeatureDisabled = 0x61040404;
inline constexpr MessageId kVersion = 0x61050501;
inline constexpr MessageId kTooltipNormal = 0x6105051C;
inline constexpr MessageId kTooltipDisabled = 0x6105051D;
inline constexpr MessageId kTooltipError = 0x61050556;
inline constexpr MessageId kDisableSystem = 0x6105051E;
inline constexpr MessageId kEnableSystem = 0x6105051F;
inline constexpr MessageId kNoLogFolder = 0xE1050520;
inline constexpr MessageId kNoLogFile = 0x61050521;
inline constexpr MessageId kCaptionInformation = 0x61050522;
inline constexpr MessageId kColumnCertificate = 0x61050540;
inline constexpr MessageId kColumnTime = 0x61050541;
inline constexpr MessageId kDetails = 0x61050542;
inline constexpr MessageId kCaptionAlreadyRunning = 0x61050543;
inline constexpr MessageId kAlreadyRunning = 0x61050544;
inline constexpr MessageId kCannotAddTrayIcon = 0xE105054B;
inline constexpr MessageId kRestartOfferUser = 0xE105054D;
inline constexpr MessageId kRestartOfferAdministrator = 0xE105054E;
inline constexpr MessageId kMonitorError = 0xE1050552;
inline constexpr MessageId kPingThreadEnded = 0xE1050555;
inline constexpr MessageId kRestartFailed = 0xE1050557;
inline constexpr MessageId kRestartNotStarted = 0xE1050558;

// Logging classes of the settings' switches.
inline constexpr uint32_t kClassError = 1;

}  // namespace monitor::msg
