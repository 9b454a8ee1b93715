#pragma once

#include <cstdint>

// Ids of the service's texts and log lines in the message table.
namespace service::msg {

// Result log lines
inline constexpr uint32_t kValidationGoodDebug = 0x21050502;
inline constexpr uint32_t kResultGood = 0x61050503;
inline constexpr uint32_t kValidationUnknownDebug = 0x21050504;
inline constexpr uint32_t kResultUnknown = 0x61050505;
inline constexpr uint32_t kValidationRevokedDebug = 0x21050506;
inline constexpr uint32_t kResultRevoked = 0x6105050E;
inline constexpr uint32_t kValidationFailedDebug = 0xE105050F;
inline constexpr uint32_t kResultError = 0x61050510;
inline constexpr uint32_t kResponseDetails = 0x610A0A3F;

// Revocation reasons 1..6, then "no reason"
inline constexpr uint32_t kReasonKeyCompromise = 0x61050507;
inline constexpr uint32_t kReasonUnspecified = 0x6105050D;

// Verification
inline constexpr uint32_t kVerifyingCertificate = 0x61050511;
inline constexpr uint32_t kSelfSignedRoot = 0x61050512;
inline constexpr uint32_t kValidatingCertificate = 0x61050514;
inline constexpr uint32_t kIssuerNotFound = 0xE1050515;
inline constexpr uint32_t kExitingVerification = 0x61050517;
inline constexpr uint32_t kFreeingSettings = 0x61050518;
inline constexpr uint32_t kVerifyingAsUser = 0x610A0A33;
inline constexpr uint32_t kCannotVerifyAsUser = 0xE10A0A34;
inline constexpr uint32_t kCannotRevert = 0xA10A0A35;

// Notifications
inline constexpr uint32_t kUnknownName = 0x61050538;
inline constexpr uint32_t kTitleGood = 0x61050539;
inline constexpr uint32_t kSentenceGood = 0x6105053A;
inline constexpr uint32_t kTitleRevoked = 0x6105053B;
inline constexpr uint32_t kSentenceRevoked = 0x6105053C;
inline constexpr uint32_t kTitleUnknown = 0x6105053D;
inline constexpr uint32_t kTitleError = 0x6105053E;
inline constexpr uint32_t kSentenceUnknown = 0x61050545;
inline constexpr uint32_t kSentenceError = 0x61050546;

// User contexts
inline constexpr uint32_t kNoHivePrivileges = 0xA10A0A40;
inline constexpr uint32_t kCannotReleaseHivePrivileges = 0xA10A0A42;

// Service shell
inline constexpr uint32_t kCaption = 0xE1040401;
inline constexpr uint32_t kNoServiceManager = 0xE10A0A01;
inline constexpr uint32_t kNoModulePath = 0xE10A0A03;
inline constexpr uint32_t kModulePathTooLong = 0xE10A0A04;
inline constexpr uint32_t kCannotInstall = 0xE10A0A05;
inline constexpr uint32_t kServiceFailedToStart = 0xE10A0A06;
inline constexpr uint32_t kCannotInitializeValidation = 0xE10A0A08;
inline constexpr uint32_t kRequestServerNotStarted = 0xE10A0A09;
inline constexpr uint32_t kRequestServerNoThread = 0xE10A0A0A;
inline constexpr uint32_t kNotificationServerNotStarted = 0xE10A0A0B;
inline constexpr uint32_t kNotificationServerNoThread = 0xE10A0A0C;
inline constexpr uint32_t kRequestServerEnded = 0xE10A0A0D;
inline constexpr uint32_t kNotificationServerEnded = 0xE10A0A0E;
inline constexpr uint32_t kCannotSetStatus = 0xE10A0A11;
inline constexpr uint32_t kServiceStarted = 0x610A0A12;
inline constexpr uint32_t kServiceStopped = 0x610A0A13;
inline constexpr uint32_t kCannotAccessService = 0xE10A0A16;
inline constexpr uint32_t kCannotDeleteService = 0xE10A0A17;
inline constexpr uint32_t kCannotStartCrlThread = 0xE10A0A20;
inline constexpr uint32_t kUninstallRunning = 0xE105053F;
inline constexpr uint32_t kTextInitializing = 0x610A0A24;
inline constexpr uint32_t kTextRequestChannel = 0x610A0A25;
inline constexpr uint32_t kTextNotificationChannel = 0x610A0A26;
inline constexpr uint32_t kTextReloadEvent = 0x610A0A27;
inline constexpr uint32_t kTextCrlThread = 0x610A0A28;
inline constexpr uint32_t kTextRunning = 0x610A0A29;
inline constexpr uint32_t kTextHalting = 0x610A0A2A;
inline constexpr uint32_t kTextClosingEvents = 0x610A0A2B;
inline constexpr uint32_t kTextReleasing = 0x610A0A2C;
inline constexpr uint32_t kTextPrecaching = 0x610A0A2D;

}  // namespace service::msg
