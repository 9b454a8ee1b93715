#pragma once

#include <cstdint>

// Ids of the engine's log lines in the message table.
namespace engine::msg {

// OCSP client
inline constexpr uint32_t kAiaUrl = 0x61080801;
inline constexpr uint32_t kSigningFailed = 0xE1080802;
inline constexpr uint32_t kSignatureNotFound = 0xE1080803;
inline constexpr uint32_t kRequestEncodeFailed = 0xE1080804;
inline constexpr uint32_t kNoSigningInformation = 0xE1080805;
inline constexpr uint32_t kProxyMissing = 0xE1080806;
inline constexpr uint32_t kRequestResources = 0xE1080807;
inline constexpr uint32_t kProxyUnparsable = 0xE1080808;
inline constexpr uint32_t kStatusMalformedRequest = 0xE1080809;
inline constexpr uint32_t kStatusInternalError = 0xE108080A;
inline constexpr uint32_t kStatusTryLater = 0xE108080B;
inline constexpr uint32_t kStatusSigRequired = 0xE108080C;
inline constexpr uint32_t kStatusUnauthorized = 0xE108080D;
inline constexpr uint32_t kStatusBad = 0xE108080E;
inline constexpr uint32_t kNotSuccessful = 0xE108080F;
inline constexpr uint32_t kMalformedResponse = 0xE1080810;
inline constexpr uint32_t kUntrustedResponse = 0xE1080811;
inline constexpr uint32_t kStatusNotFound = 0xE1080812;
inline constexpr uint32_t kInvalidTime = 0xE1080813;
inline constexpr uint32_t kNonceMatch = 0x61080814;
inline constexpr uint32_t kNonceNotInRequest = 0xE1080815;
inline constexpr uint32_t kNonceMismatch = 0xE1080816;
inline constexpr uint32_t kNonceNotReceived = 0xE1080817;
inline constexpr uint32_t kPackedCrlNoNonce = 0xE1080818;
inline constexpr uint32_t kNonceFailure = 0xE1080819;
inline constexpr uint32_t kNonceValue = 0x6108081A;
inline constexpr uint32_t kOpensslError = 0xE108081B;
inline constexpr uint32_t kAttemptingResponder = 0x6108081C;
inline constexpr uint32_t kBody = 0x6108081D;
inline constexpr uint32_t kBasicResponse = 0x610A0A30;
inline constexpr uint32_t kPackedCrlResponse = 0x610A0A31;
inline constexpr uint32_t kNonHttpData = 0xA10A0A3C;
inline constexpr uint32_t kHttpError = 0xA10A0A3D;

// Validation context and driver
inline constexpr uint32_t kSigningCertAutoSet = 0xA1090902;
inline constexpr uint32_t kLoadingSigningCert = 0x61090903;
inline constexpr uint32_t kSigningCertLoadError = 0xE1090904;
inline constexpr uint32_t kSigningCertNotSpecified = 0xE1090905;
inline constexpr uint32_t kStoreInitFailed = 0xE1090906;
inline constexpr uint32_t kLookupAddFailed = 0xE1090907;
inline constexpr uint32_t kSigningEnabled = 0x61090908;
inline constexpr uint32_t kSigningCertNotFound = 0xE1090909;
inline constexpr uint32_t kCheckingCache = 0x6109090A;
inline constexpr uint32_t kCacheHit = 0x6109090B;
inline constexpr uint32_t kMappingMemoryError = 0xA109090C;
inline constexpr uint32_t kMappedResponder = 0x6109090D;
inline constexpr uint32_t kValidationCode = 0x6109090E;
inline constexpr uint32_t kUnknownAsError = 0x61090910;
inline constexpr uint32_t kUnexpectedCode = 0xE1090911;
inline constexpr uint32_t kAddingToCache = 0x61090912;

// Responder certificate validation
inline constexpr uint32_t kVerifyingCertificate = 0x61050511;
inline constexpr uint32_t kSelfSignedRoot = 0x61050512;
inline constexpr uint32_t kValidatingCertificate = 0x61050514;
inline constexpr uint32_t kIssuerNotFound = 0xE1050515;
inline constexpr uint32_t kReturningDefault = 0x61050516;

}  // namespace engine::msg
