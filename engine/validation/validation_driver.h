#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/validation/user_context.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"

// The driver of one validation once its context is built: cache, issuer check, OCSP, CRL
// fallback, status mapping.
namespace engine {

// What the driver reads from the settings snapshot besides the context.
struct ValidationInputs {
    std::vector<std::u16string> mapped_responders;  // the issuer's, in order
    std::vector<platform::crypt::Bytes> trusted_vas;
    // The signing certificate the settings name (issuer, key and serial); empty for none.
    std::u16string signing_certificate;
    bool enable_crl_caching = false;
    uint32_t cache_only = 0;  // non-zero: answer from the response cache or not at all
    // Runs after a cache miss, before the request is built: loads what only a request needs
    // (the signing certificate).
    std::function<void(ValidationContext&)> prepare_request;
};

// The digest of every setting that decides where an answer comes from and what is accepted:
// the responders asked (mappings, AIA, default responder), the way there (proxy and its
// credential), what the request carries (nonce, signing, PackedCRL), what a response must show
// (responder policy, trusted VAs, skew) and the CRL fallback. Cache entries answer only an
// equal digest, so one user's settings never decide another user's answer.
platform::crypt::Bytes ResponsePolicyDigest(const ValidationContext& context,
                                            const ValidationInputs& inputs);

// DoValidation's steps after the context is built. The context's store is made here, holding
// the issuer only once the subject's signature verifies with the issuer's key.
uint32_t ValidateWithContext(const platform::crypt::Certificate& subject,
                             const platform::crypt::Certificate& issuer,
                             CERT_REVOCATION_STATUS* status, ValidationUserContext* user,
                             ValidationContext& context, const ValidationInputs& inputs,
                             ValidationResult& result);

// Whether `issuer` really issued `subject`: names and key identifiers match and the subject's
// signature verifies with the issuer's key.
bool IssuerSignedSubject(const platform::crypt::Certificate& subject,
                         const platform::crypt::Certificate& issuer);

}  // namespace engine
