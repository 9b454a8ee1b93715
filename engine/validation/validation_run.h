#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/validation/network_budget.h"
#include "engine/validation/responder_health.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_host.h"
#include "ocspext/responder_policy.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/openssl_ptr.h"

// One validation under way: its policy, its host and what it has gathered for the OCSP
// exchange.
namespace engine {

struct ValidationRun {
    ValidationRun(const ValidationContext& policy, ValidationHost& validation_host,
                  const NetworkBudget& budget = NetworkBudget())
        : context(policy),
          host(validation_host),
          network(budget),
          sign_requests(policy.enable_request_signing) {}

    const ValidationContext& context;
    ValidationHost& host;
    NetworkBudget network;  // the request's, shared with its nested validations
    bool sign_requests;     // off once no signing certificate is found
    std::optional<platform::crypt::Certificate> signing_certificate;
    platform::crypt::X509Ptr signing_certificate_x509;
    platform::crypt::X509StorePtr store;  // with the store lookup; none when it could not be made
    // Validates a responder's certificate when the responder policy asks for it; none: the
    // policy gets no answer.
    ocspext::SignerCertificateValidator* certificate_validator = nullptr;
    // Responders that keep timing out are not waited for again while they stay down; none: every
    // responder is asked.
    ResponderHealth* responders = nullptr;
    // Whose view of the responders' health this run reads and writes: the digest of its response
    // policy, which fixes the way to a responder (proxy, time-outs). A requester's own way there
    // must not take a responder as down for requesters that reach it another way. Empty: the
    // health is neither read nor written.
    std::string health_scope;

    // Logs through the host.
    void Log(MessageClass message_class, uint32_t id,
             const std::vector<LogArgument>& arguments = {}) const;
    // Empties this thread's OpenSSL error queue, into the log in `message_class` when that
    // class is switched on.
    void DrainOpensslErrors(MessageClass message_class) const;
};

}  // namespace engine
