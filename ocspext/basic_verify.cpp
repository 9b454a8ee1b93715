/*
 * Verifies an OCSP basic response in stages. It finds the signer, checks the signature over the
 * response data, and verifies the signer's chain against the store. It then checks that the signer
 * is allowed to answer for every certificate id, either as their issuer or as a certificate that
 * issuer gave the OCSP-signing usage. Flags switch off later stages. Each failure is recorded
 * under kFunction.
 */
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "ocspext/cert_id_match.h"
#include "ocspext/ocsp_errors.h"
#include "ocspext/response_types.h"
#include "ocspext/signer_chain.h"
#include "platform/crypt/openssl_ptr.h"

namespace ocspext {
namespace {

// The function name in error records: logs and their readers know it by this name.
constexpr const char* kFunction = "OCSP_basic_verify";

// All certificate ids of the response name one issuer: 1 with that id, 2 when they differ only
// in hash algorithm (each is then matched alone), 0 when they name different issuers, -1 none.
int CommonIssuerId(OCSP_BASICRESP* response, const OCSP_CERTID** common) {
    *common = nullptr;
    // A response without single responses is fatal, not merely unmatched.
    int count = OCSP_resp_count(response);
    if (count <= 0) {
        RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_RESPONSE_CONTAINS_NO_REVOCATION_DATA);
        return -1;
    }
    const OCSP_CERTID* first = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(response, 0));
    for (int i = 1; i < count; ++i) {
        const OCSP_CERTID* other = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(response, i));
        // OCSP_id_issuer_cmp compares the hash algorithm, name hash and key hash. At the first id
        // that differs, only the algorithms are compared again to tell a change of hash from a
        // change of issuer.
        if (OCSP_id_issuer_cmp(first, other) != 0) {
            ASN1_OBJECT* first_md = nullptr;
            ASN1_OBJECT* other_md = nullptr;
            OCSP_id_get0_info(nullptr, &first_md, nullptr, nullptr,
                              const_cast<OCSP_CERTID*>(first));
            OCSP_id_get0_info(nullptr, &other_md, nullptr, nullptr,
                              const_cast<OCSP_CERTID*>(other));
            // With 2, common stays null and MatchAll checks each id against the certificate in
            // turn.
            return OBJ_cmp(first_md, other_md) != 0 ? 2 : 0;
        }
    }
    *common = first;
    return 1;
}

// With a common id, a single match decides. Without one, each single response's id is matched on
// its own by recursing with that id, and the first 0 or -1 ends the loop.
int MatchAll(X509* cert, const OCSP_CERTID* common, OCSP_BASICRESP* response) {
    if (common != nullptr) {
        int matched = MatchIssuerId(cert, common);
        if (matched < 0)
            RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_UNKNOWN_MESSAGE_DIGEST);
        return matched;
    }
    for (int i = 0; i < OCSP_resp_count(response); ++i) {
        int matched =
            MatchAll(cert, OCSP_SINGLERESP_get0_id(OCSP_resp_get0(response, i)), response);
        if (matched <= 0)
            return matched;
    }
    return 1;
}

// The signer is the issuer of every certificate id, or was issued by it and may sign OCSP
// responses: 1 match, 0 none, -1 fatal.
int CheckIssuer(OCSP_BASICRESP* response, STACK_OF(X509) * chain) {
    // A verified chain holds at least the signer, so an empty one is fatal.
    if (sk_X509_num(chain) <= 0) {
        RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_NO_CERTIFICATES_IN_CHAIN);
        return -1;
    }
    const OCSP_CERTID* common = nullptr;
    int ids = CommonIssuerId(response, &common);
    // Different issuers (0) are no match rather than fatal; -1 is passed on as fatal.
    if (ids <= 0)
        return ids;
    X509* signer = sk_X509_value(chain, 0);
    // chain[1] is the signer's issuer. When it is the ids' issuer, the signer is a delegated
    // responder and needs the OCSP-signing extended key usage.
    if (sk_X509_num(chain) > 1) {
        int matched = MatchAll(sk_X509_value(chain, 1), common, response);
        if (matched < 0)
            return matched;
        if (matched > 0) {
            // EXFLAG_XKUSAGE is set only when the extension is present, so a signer without an
            // extended key usage extension is refused.
            if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
                (X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) != 0) {
                return 1;
            }
            RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_MISSING_OCSPSIGNING_USAGE);
            return 0;
        }
    }
    // Otherwise the signer itself must be the issuer the ids name.
    return MatchAll(signer, common, response);
}

}  // namespace

int VerifyBasicResponse(OCSP_BASICRESP* response, STACK_OF(X509) * certs, X509_STORE* store,
                        unsigned long flags) {
    X509* signer = nullptr;
    int found =
        FindSignerOfUnpacked(&signer, response, NID_id_pkix_OCSP_basic, certs, store, flags);
    if (found == 0) {
        RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
        return 0;
    }
    // A result of 2 from FindSignerOfUnpacked together with kVerifyTrustOther skips chain
    // verification and the issuer checks, but not the signature check.
    if (found == 2 && (flags & kVerifyTrustOther) != 0)
        flags |= kVerifyNoVerify;

    if ((flags & kVerifyNoSignature) == 0) {
        // ASN1_item_verify takes the digest from the signature algorithm's object, which also
        // covers ECDSA and RSASSA-PSS responders.
        EVP_PKEY* key = X509_get0_pubkey(signer);
        // A signer without a usable public key counts as a verification error (-1).
        int verified = key == nullptr ? -1
                                      : ASN1_item_verify(ASN1_ITEM_rptr(OCSP_RESPDATA),
                                                         OCSP_resp_get0_tbs_sigalg(response),
                                                         OCSP_resp_get0_signature(response),
                                                         OCSP_resp_get0_respdata(response), key);
        if (verified <= 0) {
            RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE);
            // Returns 0 for a bad signature and a negative value for an error during verification.
            return verified;
        }
    }
    if ((flags & kVerifyNoVerify) != 0)
        return 1;

    auto* own = const_cast<STACK_OF(X509)*>(OCSP_resp_get0_certs(response));
    // With kVerifyNoChain, the certificates carried in the response are not offered as
    // intermediates.
    STACK_OF(X509)* untrusted = (flags & kVerifyNoChain) != 0 ? nullptr : own;
    platform::crypt::X509StackPtr chain;
    int verified = VerifySignerChain(kFunction, store, signer, untrusted, &chain);
    if (verified <= 0)
        return verified;
    if ((flags & kVerifyNoChecks) != 0)
        return 1;

    int matched = CheckIssuer(response, chain.get());
    // A fatal issuer check becomes kVerifyRejectedNoCheck instead of being passed on as a negative
    // value.
    if (matched < 0)
        return kVerifyRejectedNoCheck;
    if (matched > 0)
        return AuthorisedSignerVerdict(signer, flags);
    // Last resort: no issuer match, yet a chain whose root is trusted for OCSP signing is
    // accepted, unless kVerifyNoExplicit is set.
    if ((flags & kVerifyNoExplicit) == 0 && RootTrustedForOcspSigning(chain.get()))
        return 1;
    return 0;
}

}  // namespace ocspext
