#pragma once

#include "engine/validation/validation_result.h"
#include "platform/crypt/revocation_api.h"

// The caller's status block as a validation's result fills it.
namespace engine {

// Writes the result's error, revocation reason (the OCSP reasons 1 to 6; 0 for any other) and,
// when the block is large enough to hold them, its freshness pair. Fields the result says
// nothing about keep what the caller put there. True when the certificate is good.
bool FillRevocationStatus(const ValidationResult& result, CERT_REVOCATION_STATUS* status);

}  // namespace engine
