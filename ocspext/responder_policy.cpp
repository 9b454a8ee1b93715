/*
 * Decides whether the signer of an unpacked OCSP response is accepted. Verification by type under
 * the policy flags comes first. Only when it answers kVerifyValidateSigner is the signer searched
 * again and handed to the external validator.
 */
#include "ocspext/responder_policy.h"

#include "ocspext/response_types.h"
#include "ocspext/verify_flags.h"

namespace ocspext {

bool ResponseSignerAccepted(void* unpacked, int type, OCSP_CERTID* id, STACK_OF(X509) * trusted_vas,
                            X509_STORE* store, int untrusted_behavior, X509* subject,
                            SignerCertificateValidator* validator) {
    if (store == nullptr)
        return false;
    unsigned long flags = PolicyFlags(untrusted_behavior);
    int verified = VerifyUnpacked(unpacked, type, id, trusted_vas, store, flags);
    if (verified >= 1)
        return true;
    if (verified != kVerifyValidateSigner || validator == nullptr)
        return false;
    X509* signer = nullptr;
    // This search uses kVerifyTrustOther alone, whatever flags the policy chose above.
    if (FindSignerOfUnpacked(&signer, unpacked, type, trusted_vas, store, kVerifyTrustOther) == 0) {
        return false;
    }
    // A certificate never vouches for itself: that would ask for this very validation again.
    if (subject != nullptr && X509_cmp(signer, subject) == 0)
        return false;
    return validator->ValidateSignerCertificate(signer) == 0;
}

}  // namespace ocspext
