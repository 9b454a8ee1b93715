#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

// The responder policy as the OCSP client applies it to a response's signer.
namespace ocspext {

// Validates a responder's own certificate when the policy asks the caller to (UntrustedBehavior
// 2): the validation engine's answer for that certificate, 0 when it is good.
class SignerCertificateValidator {
  public:
    virtual ~SignerCertificateValidator() = default;
    virtual int ValidateSignerCertificate(X509* signer) = 0;
};

// Whether the signer of an unpacked response (see response_types.h) is accepted: verified by
// type against the trusted VAs and the store under `untrusted_behavior`; a signer that lacks the
// no-check extension under behaviour 2 is accepted when it is not `subject` itself and the
// validator answers 0 for it. Without a store nothing is accepted.
bool ResponseSignerAccepted(void* unpacked, int type, OCSP_CERTID* id, STACK_OF(X509) * trusted_vas,
                            X509_STORE* store, int untrusted_behavior, X509* subject,
                            SignerCertificateValidator* validator);

}  // namespace ocspext
