#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/settings/settings_snapshot.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/revocation_api.h"

// The texts of a validation's outcome: the revocation reason, the reasons behind a result
// (its flags), and the result's lines in the log of its class.
namespace service {

// The sentence of a revocation reason (1 to 6; anything else: no reason given); empty when the
// text cannot be made.
std::u16string ReasonText(uint32_t reason);
// Appends the message's text and CR LF; nothing when the text cannot be made.
void AppendMessageLine(std::u16string& text, uint32_t id);
// The texts of the set flags in bit order, joined by CR LF; empty without flags.
std::u16string ResultFlagsText(uint32_t flags);
// The result's lines by its code: the debug line and the line of the result's class (a revoked
// result only under LoggingRevoked), then, under LoggingDebug, the response details.
void LogValidationResult(const engine::ValidationResult& result,
                         const settings::SettingsSnapshot& settings,
                         std::u16string_view display_name);
// The block holds the freshness pair (cbSize > 23).
inline bool HasFreshnessFields(const CERT_REVOCATION_STATUS& status) {
    return status.cbSize > 23;
}

}  // namespace service
