#pragma once

#include "platform/result.h"
#include "platform/win_error.h"

// CryptoAPI's own error numbers, kept because the system logs them and hands them to callers.
namespace platform::crypt {

inline constexpr ErrorCode kNteBadData = 0x80090005;
inline constexpr ErrorCode kNteBadKey = 0x80090003;
inline constexpr ErrorCode kNteBadPublicKey = 0x80090015;
inline constexpr ErrorCode kNteBadKeyset = 0x80090016;
inline constexpr ErrorCode kCryptENotFound = 0x80092004;
inline constexpr ErrorCode kCryptEExists = 0x80092005;
inline constexpr ErrorCode kCryptENoKeyProperty = 0x8009200B;
inline constexpr ErrorCode kCryptERevoked = 0x80092010;
inline constexpr ErrorCode kCryptENoRevocationDll = 0x80092011;
inline constexpr ErrorCode kCryptENoRevocationCheck = 0x80092012;
inline constexpr ErrorCode kCryptEAsn1Error = 0x80093100;
inline constexpr ErrorCode kEInvalidArg = 0x80070057;

using platform::Result;

}  // namespace platform::crypt
