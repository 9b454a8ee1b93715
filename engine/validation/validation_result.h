#pragma once

#include <cstdint>

// The outcome of one validation as the request handler, the result texts and the cache keep it.
namespace engine {

enum ResultCode : uint32_t {
    kResultGood = 0,
    kResultUnknown = 1,
    kResultRevoked = 2,
    kResultError = 3,
};

// Each bit names one reason behind a result; result texts list them in bit order.
namespace result_flags {
inline constexpr uint32_t kNoResponder = 0x1;
inline constexpr uint32_t kRequestNotBuilt = 0x2;
inline constexpr uint32_t kFromCache = 0x4;
inline constexpr uint32_t kNoResponse = 0x8;
inline constexpr uint32_t kMalformedResponse = 0x10;
inline constexpr uint32_t kUntrustedResponse = 0x20;
inline constexpr uint32_t kUnknownToResponder = 0x40;
inline constexpr uint32_t kInvalidTime = 0x80;
inline constexpr uint32_t kSelfSigned = 0x100;
inline constexpr uint32_t kIssuerNotFound = 0x200;
inline constexpr uint32_t kBadResponderUrl = 0x400;
inline constexpr uint32_t kProxyError = 0x800;
inline constexpr uint32_t kNetworkError = 0x1000;
inline constexpr uint32_t kNonceFailed = 0x2000;
inline constexpr uint32_t kStatusMalformedRequest = 0x4000;
inline constexpr uint32_t kStatusInternalError = 0x8000;
inline constexpr uint32_t kStatusTryLater = 0x10000;
inline constexpr uint32_t kStatusSigRequired = 0x20000;
inline constexpr uint32_t kStatusUnauthorized = 0x40000;
inline constexpr uint32_t kFromCachedCrl = 0x80000;
inline constexpr uint32_t kPackedCrl = 0x100000;
}  // namespace result_flags

// Revocation reasons as results carry them: the OCSP codes 1 to 6 unchanged.
inline constexpr uint32_t kReasonNone = 0;
inline constexpr uint32_t kReasonRemoveFromCrl = 7;
inline constexpr uint32_t kReasonOther = 8;

struct ValidationResult {
    uint32_t code = kResultUnknown;  // ResultCode
    uint32_t reason = kReasonNone;
    uint32_t freshness = 0;  // seconds from the answer's thisUpdate to now
    uint32_t flags = 0;      // result_flags
};

}  // namespace engine
