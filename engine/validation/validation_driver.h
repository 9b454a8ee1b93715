#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/validation/shared_fetches.h"
#include "engine/validation/validation_cache.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_result.h"
#include "engine/validation/validation_run.h"
#include "platform/crypt/certificate.h"

// The steps of one validation: cache, issuer check, OCSP, CRL fallback, the requester's
// policy on the outcome.
namespace engine {

// What one validation adds to the policy.
struct ValidationInputs {
    std::span<const std::u16string> mapped_responders;  // the issuer's, in order
    bool cache_only = false;  // answer from the response cache or not at all
    // Runs after a cache miss, before the request is built: loads what only a request needs
    // (the signing certificate).
    std::function<void(ValidationRun&)> prepare_request;
    // A request (not a nested validation) that must ask the responders takes a turn here,
    // waiting for one within its budget, and shares the exchange with requests for the same
    // answer; one whose budget ran out waiting is answered as a network failure, one that found
    // too many waiting already gets no answer. None: the responders are asked directly.
    SharedFetches* fetches = nullptr;
    uint32_t requester = 0;  // whose turn it takes
};

// The digest of every setting that decides where an answer comes from and what is accepted:
// the responders asked (mappings, AIA, default responder), the way there (proxy and its
// credential), what the request carries (nonce, signing, PackedCRL), what a response must show
// (responder policy, trusted VAs, skew) and the CRL fallback. Cache entries answer only an
// equal digest, so one user's settings never decide another user's answer.
platform::crypt::Bytes ResponsePolicyDigest(const ValidationContext& context,
                                            std::span<const std::u16string> mapped_responders);

// The response policy and how long a requester waits on a responder: requests share an exchange,
// and a view of the responders' health, only when both are equal, so that nobody's short time-out
// fails another's request. None without a policy digest.
platform::crypt::Bytes RouteKey(const platform::crypt::Bytes& policy,
                                const ValidationContext& context);

// One validation with its run under way. The run's store is made here, holding the issuer
// only once the subject's signature verifies with the issuer's key. None for a cache-only
// request the cache cannot answer, and for one that found too many requests waiting on the
// network to wait too.
std::optional<ValidationResult> ValidateWithContext(const platform::crypt::Certificate& subject,
                                                    const platform::crypt::Certificate& issuer,
                                                    ValidationRun& run, ValidationCache& cache,
                                                    const ValidationInputs& inputs);

// The code a requester's policy makes of an outcome: unknown turns into error where the policy
// asks for it; a code outside the four is logged.
void ApplyResultPolicy(const ValidationRun& run, ValidationResult& result);

// Whether `issuer` really issued `subject`: names and key identifiers match and the subject's
// signature verifies with the issuer's key.
bool IssuerSignedSubject(const platform::crypt::Certificate& subject,
                         const platform::crypt::Certificate& issuer);

}  // namespace engine
