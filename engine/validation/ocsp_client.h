#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/validation/validation_context.h"
#include "engine/validation/validation_result.h"
#include "engine/validation/validation_run.h"

// The OCSP client: asks the responders for one certificate's status, in order, until one of
// them answers good or revoked under the responder policy.
namespace engine {

struct OcspVerdict {
    uint32_t code = kResultUnknown;
    uint32_t reason = kReasonNone;
    uint32_t freshness = 0;
    uint32_t flags = 0;
    bool nonce_matched = false;  // the response echoed the request's nonce
    int64_t next_update = 0;     // the response's nextUpdate (seconds since 1970), 0 when none
};

// What a good or revoked answer says beyond its code.
struct AnswerDetails {
    bool nonce_matched = false;  // the response echoed the request's nonce
    int64_t next_update = 0;     // the answer holds until then (seconds since 1970); 0: no limit
};

// Mapped responders, then (EnableAIA) the certificate's OCSP URIs, then the default responder.
// Duplicates are kept: a responder named twice is asked twice.
std::vector<std::string> BuildResponderList(X509* subject, const ValidationRun& run,
                                            std::span<const std::u16string> mapped);
// Appends the OCSP URIs of the first Authority Information Access extension; their count.
size_t GetAIAResponders(X509* subject, std::vector<std::string>& list);

// The request for `id` (copied) with the nonce, acceptable responses and signature the run
// asks for; nullptr when it cannot be built.
OCSP_REQUEST* BuildRequest(const ValidationRun& run, OCSP_CERTID* id);

// The response's verdict; its times are judged by the host's clock.
OcspVerdict VerifyResponse(OCSP_RESPONSE* response, const ValidationRun& run, X509* subject,
                           STACK_OF(X509) * trusted_vas, OCSP_CERTID* id, OCSP_REQUEST* request);

// The whole exchange; the code is also stored in result.code. Responders are asked while the
// run's network budget lasts. *details describe a good or revoked answer.
uint32_t RunOCSP(X509* subject, X509* issuer, STACK_OF(X509) * trusted_vas,
                 const ValidationRun& run, std::span<const std::u16string> mapped,
                 ValidationResult& result, AnswerDetails* details = nullptr);

// Seconds from a thisUpdate (read as UTC, fractions dropped) to `now`; 0 for a time in the
// future or one that cannot be read.
uint32_t FreshnessSeconds(const ASN1_GENERALIZEDTIME* this_update, time_t now);
// A response time as seconds since 1970 (read as UTC, fractions dropped); none when it cannot be
// read.
std::optional<int64_t> SecondsSince1970(const ASN1_GENERALIZEDTIME* time);

}  // namespace engine
