#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "engine/validation/validation_context.h"
#include "engine/validation/validation_result.h"

// The OCSP client: asks the responders for one certificate's status, in order, until one of
// them answers good or revoked under the responder policy.
namespace engine {

struct OcspVerdict {
    uint32_t code = kResultUnknown;
    uint32_t reason = kReasonNone;
    uint32_t freshness = 0;
    uint32_t flags = 0;
    bool nonce_matched = false;  // the response echoed the request's nonce
};

// Mapped responders, then (EnableAIA) the certificate's OCSP URIs, then the default responder.
// Duplicates are kept: a responder named twice is asked twice.
std::vector<std::string> BuildResponderList(X509* subject, const ValidationContext& context,
                                            const std::vector<std::u16string>& mapped);
// Appends the OCSP URIs of the first Authority Information Access extension; their count.
size_t GetAIAResponders(X509* subject, std::vector<std::string>& list);

// The request for `id` (copied) with the nonce, acceptable responses and signature the context
// asks for; nullptr when it cannot be built.
OCSP_REQUEST* BuildRequest(const ValidationContext& context, OCSP_CERTID* id);

// One HTTP exchange with a responder, directly, over TLS or through the proxy. Without a
// response, *transport_code is kResultUnknown or kResultError and *transport_flags say why.
OCSP_RESPONSE* SendRequest(const std::string& url, const ValidationContext& context,
                           OCSP_REQUEST* request, uint32_t* transport_code,
                           uint32_t* transport_flags);

OcspVerdict VerifyResponse(OCSP_RESPONSE* response, const ValidationContext& context, X509* subject,
                           STACK_OF(X509) * trusted_vas, OCSP_CERTID* id, OCSP_REQUEST* request);

// The whole exchange; the code is also stored in result.code. Responders are asked while the
// context's network budget lasts. *nonce_matched tells whether a good or revoked answer
// echoed the request's nonce.
uint32_t RunOCSP(X509* subject, X509* issuer, STACK_OF(X509) * trusted_vas,
                 const ValidationContext& context, const std::vector<std::u16string>& mapped,
                 ValidationResult& result, bool* nonce_matched = nullptr);

// Seconds from a thisUpdate (read as UTC, fractions dropped) to `now`; 0 for a time in the
// future or one that cannot be read.
uint32_t FreshnessSeconds(const ASN1_GENERALIZEDTIME* this_update, time_t now);

}  // namespace engine
