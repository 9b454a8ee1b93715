/*
 * Writes an outcome code into the caller's status block and the result's code, returning 1 only
 * for good. It applies the user's treat_unknown_as_error policy to unknown outcomes and logs
 * policy and unexpected cases through the context.
 */
#include "engine/validation/status_mapping.h"

#include "engine/validation/message_ids.h"

namespace engine {
namespace {

void SetFreshness(CERT_REVOCATION_STATUS* status, bool has, uint32_t seconds) {
    // Blocks under 24 bytes lack the freshness pair, which is then neither set nor cleared.
    if (status->cbSize < kStatusSizeWithFreshness)
        return;
    status->fHasFreshnessTime = has ? TRUE : FALSE;
    if (has)
        status->dwFreshnessTime = seconds;
}

}  // namespace

uint32_t MapResultToStatus(uint32_t code, const ValidationContext& context,
                           ValidationResult& result, CERT_REVOCATION_STATUS* status) {
    switch (code) {
        case kResultGood:
            status->dwError = 0;
            SetFreshness(status, true, result.freshness);
            result.code = kResultGood;
            return 1;
        case kResultUnknown:
            SetFreshness(status, false, 0);
            // With the policy off, unknown stays unknown and the caller is told no check was made.
            if (!context.treat_unknown_as_error) {
                status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
                result.code = kResultUnknown;
                return 0;
            }
            context.Log(kClassDebug, msg::kUnknownAsError);
            // Even as an error, an unknown with no responder to ask still reports no check;
            // otherwise it reads as revoked with no reason.
            if ((result.flags & result_flags::kNoResponder) != 0) {
                status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
            } else {
                status->dwError = CRYPT_E_REVOKED;
                status->dwReason = 0;
            }
            result.code = kResultError;
            return 0;
        case kResultRevoked:
            status->dwError = CRYPT_E_REVOKED;
            // A reason of 4 is kept; one of 9 becomes 0.
            status->dwReason = result.reason >= 1 && result.reason <= 6 ? result.reason : 0;
            SetFreshness(status, true, result.freshness);
            result.code = kResultRevoked;
            return 0;
        case kResultError:
            status->dwError = CRYPT_E_REVOKED;
            status->dwReason = 0;
            SetFreshness(status, false, 0);
            result.code = kResultError;
            return 0;
        // An unrecognised code is reported as revoked and logged, and result.code keeps whatever
        // it held.
        default:
            status->dwError = CRYPT_E_REVOKED;
            status->dwReason = 0;
            SetFreshness(status, false, 0);
            context.Log(kClassError, msg::kUnexpectedCode);
            return 0;
    }
}

}  // namespace engine
