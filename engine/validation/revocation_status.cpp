/*
 * Turns a validation result into the caller's CERT_REVOCATION_STATUS block, writing the error,
 * reason and freshness that the result code calls for. It returns true only for a good
 * certificate.
 */
#include "engine/validation/revocation_status.h"

namespace engine {
namespace {

void SetFreshness(CERT_REVOCATION_STATUS* status, bool has, uint32_t seconds) {
    // Smaller blocks end before the freshness pair, so the pair is neither set nor cleared there.
    if (status->cbSize < STWK_REVOCATION_STATUS_FRESHNESS_SIZE)
        return;
    status->fHasFreshnessTime = has ? TRUE : FALSE;
    if (has)
        status->dwFreshnessTime = seconds;
}

}  // namespace

bool FillRevocationStatus(const ValidationResult& result, CERT_REVOCATION_STATUS* status) {
    switch (result.code) {
        case kResultGood:
            status->dwError = 0;
            SetFreshness(status, true, result.freshness);
            return true;
        case kResultUnknown:
            status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
            SetFreshness(status, false, 0);
            return false;
        case kResultRevoked:
            status->dwError = CRYPT_E_REVOKED;
            // Reasons outside 1 to 6 become 0: a result reason of 3 is kept, one of 7 or 8 is
            // written as 0.
            status->dwReason = result.reason >= 1 && result.reason <= 6 ? result.reason : 0;
            SetFreshness(status, true, result.freshness);
            return false;
        default:
            // An unknown answer made an error by the user's policy still says "no check" when
            // there was nobody to ask.
            if (result.code == kResultError && (result.flags & result_flags::kNoResponder) != 0) {
                status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
            } else {
                // Any other code, or an error where a responder existed, reads as revoked with no
                // reason.
                status->dwError = CRYPT_E_REVOKED;
                status->dwReason = 0;
            }
            SetFreshness(status, false, 0);
            return false;
    }
}

}  // namespace engine
