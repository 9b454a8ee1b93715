#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/validation/network_budget.h"
#include "engine/validation/responder_health.h"
#include "engine/validation/shared_fetches.h"
#include "engine/validation/validation_cache.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_host.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/certificate.h"

// The revocation status of one certificate, end to end: the engine's entry point.
namespace engine {

// Responder certificates are validated nested inside a validation at most this deep.
inline constexpr size_t kMaxNestedValidationDepth = 2;

struct ValidationRequest {
    ValidationRequest(const platform::crypt::Certificate& subject_certificate,
                      const platform::crypt::Certificate& issuer_certificate,
                      bool answer_from_cache_only = false,
                      const NetworkBudget& budget = NetworkBudget())
        : subject(subject_certificate),
          issuer(issuer_certificate),
          cache_only(answer_from_cache_only),
          network(budget) {}

    const platform::crypt::Certificate& subject;
    // Believed only once it has signed the subject.
    const platform::crypt::Certificate& issuer;
    bool cache_only;  // answer from the response cache or not at all
    // Who asks, for the limit of each requester's requests that wait on the network.
    uint32_t requester = 0;
    // The network work stays within it; nested validations share it.
    NetworkBudget network;
};

// Holds what its validations share: the response cache, which responders are down, and the
// exchanges under way.
class Validator {
  public:
    // Requests beyond the limits of those asking the responders wait for a place within their
    // own budget (see SharedFetches).
    explicit Validator(const NetworkLimits& limits = {}) : fetches_(limits) {}

    // The subject's result under the requester's policy; none for a cache-only request that
    // the cache cannot answer. Responder certificates that the policy sends back are validated
    // nested, under the same policy and host.
    std::optional<ValidationResult> Validate(const ValidationRequest& request,
                                             const ValidationContext& policy, ValidationHost& host);

    ValidationCache& cache() { return cache_; }

  private:
    ValidationCache cache_;
    ResponderHealth responders_;
    SharedFetches fetches_;
};

}  // namespace engine
