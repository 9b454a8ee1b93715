#pragma once

#include <cstdint>

#include "engine/validation/validation_context.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/revocation_api.h"

namespace engine {

// The freshness pair belongs to a status block only from this size on.
inline constexpr uint32_t kStatusSizeWithFreshness = 24;

// Writes the outcome `code` into the caller's status block and the result's code; returns what
// DoValidation returns (1 good, 0 otherwise).
uint32_t MapResultToStatus(uint32_t code, const ValidationContext& context,
                           ValidationResult& result, CERT_REVOCATION_STATUS* status);

}  // namespace engine
