#pragma once

#include <openssl/x509.h>

#include "platform/crypt/openssl_ptr.h"

namespace ocspext {

// Verifies the signer's certificate up to a root of `store` for OCSP signing, taking
// intermediates from `untrusted`; a failure is raised against `function`. Returns
// X509_verify_cert's result; `chain` receives the verified chain on success.
int VerifySignerChain(const char* function, X509_STORE* store, X509* signer,
                      STACK_OF(X509) * untrusted, platform::crypt::X509StackPtr* chain);

// The verdict on a signer that the issuer authorised: 1 when it carries id-pkix-ocsp-nocheck
// or the flags accept its absence, kVerifyValidateSigner when the caller is to validate the
// signer itself, else kVerifyRejectedNoCheck.
int AuthorisedSignerVerdict(X509* signer, unsigned long flags);

// Whether the chain's root is explicitly trusted for OCSP signing.
bool RootTrustedForOcspSigning(STACK_OF(X509) * chain);

}  // namespace ocspext
