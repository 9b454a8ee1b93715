/*
 * Helpers for judging an OCSP responder's certificate. They verify its chain against a store for
 * OCSP signing, decide the outcome for an authorised signer from the no-check extension and the
 * policy flags, and test whether a verified chain's root is explicitly trusted for OCSP signing.
 */
#include "ocspext/signer_chain.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>

#include "ocspext/ocsp_errors.h"
#include "ocspext/response_types.h"
#include "ocspext/verify_flags.h"

namespace ocspext {

int VerifySignerChain(const char* function, X509_STORE* store, X509* signer,
                      STACK_OF(X509) * untrusted, platform::crypt::X509StackPtr* chain) {
    platform::crypt::StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || store == nullptr ||
        X509_STORE_CTX_init(context.get(), store, signer, untrusted) != 1) {
        RaiseError(function, ERR_LIB_OCSP, ERR_R_X509_LIB);
        return 0;
    }
    // Verification runs under OpenSSL's OCSP helper purpose rather than the context's default
    // purpose.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_OCSP_HELPER);
    int verified = X509_verify_cert(context.get());
    if (verified <= 0) {
        RaiseErrorWithData(function, ERR_LIB_OCSP, OCSP_R_CERTIFICATE_VERIFY_ERROR,
                           {"Verify error:", X509_verify_cert_error_string(
                                                 X509_STORE_CTX_get_error(context.get()))});
        return verified;
    }
    // The chain is stored only on success; when verification fails, *chain keeps whatever it held
    // before.
    chain->reset(X509_STORE_CTX_get1_chain(context.get()));
    return verified;
}

int AuthorisedSignerVerdict(X509* signer, unsigned long flags) {
    if (SignerHasNoCheck(signer) == 1)
        return 1;
    if ((flags & kVerifyAcceptNoCheckMissing) != 0)
        return 1;
    // This is reached only when the signer lacks no-check and kVerifyAcceptNoCheckMissing is not
    // set.
    if ((flags & kVerifyAskCallerNoCheck) != 0)
        return kVerifyValidateSigner;
    return kVerifyRejectedNoCheck;
}

bool RootTrustedForOcspSigning(STACK_OF(X509) * chain) {
    const int length = sk_X509_num(chain);
    // The last element of a verified chain is its root, and an empty chain is never treated as
    // trusted.
    return length > 0 && X509_check_trust(sk_X509_value(chain, length - 1), NID_OCSP_sign, 0) ==
                             X509_TRUST_TRUSTED;
}

}  // namespace ocspext
