#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/settings/settings.h"
#include "platform/crypt/revocation_api.h"

// The texts of a validation's outcome: the revocation reason, the reasons behind a result
// (its flags), and the result's lines in the log of its class.
namespace service {

// Result codes as validations report them.
enum ResultCode : uint32_t {
    kCodeGood = 0,
    kCodeUnknown = 1,
    kCodeRevoked = 2,
    kCodeError = 3,
};

// The flag bits that have a text, in the order their texts are listed.
inline constexpr uint32_t kFlagSelfSigned = 0x100;
inline constexpr uint32_t kFlagIssuerNotFound = 0x200;

// What a validation found, as the result texts, the log and the notifications read it.
struct ValidationOutcome {
    uint32_t code = kCodeUnknown;
    uint32_t reason = 0;     // 1 to 6 the OCSP reasons, 7 removeFromCRL, 8 other, 0 not revoked
    uint32_t freshness = 0;  // seconds from the answer's thisUpdate to now
    uint32_t flags = 0;
};

// The sentence of a revocation reason (1 to 6; anything else: no reason given); empty when the
// text cannot be made.
std::u16string ReasonText(uint32_t reason);
// Appends the message's text and CR LF; nothing when the text cannot be made.
void AppendMessageLine(std::u16string& text, uint32_t id);
// The texts of the set flags in bit order, joined by CR LF; empty without flags.
std::u16string ResultFlagsText(uint32_t flags);
// The result's lines by its code: the debug line and the line of the result's class (a revoked
// result only under LoggingRevoked), then, under LoggingDebug, the response details.
void LogValidationResult(const ValidationOutcome& result, const Settings& settings,
                         std::u16string_view display_name);
// The block holds the freshness pair (cbSize > 23).
inline bool HasFreshnessFields(const CERT_REVOCATION_STATUS& status) {
    return status.cbSize > 23;
}

}  // namespace service
