#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/channels/revocation_messages.h"
#include "common/settings/settings_snapshot.h"
#include "engine/validation/validator.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"
#include "platform/pipes/pipe_connection.h"
#include "platform/pipes/pipe_server.h"
#include "service/decoded_certificates.h"
#include "service/result_texts.h"
#include "service/user_context.h"

// The service's side of the revocation channel: one request per connection, answered as the
// client of the connection.
namespace service {

// The validation engine as the verification calls it.
class CertificateValidator {
  public:
    virtual ~CertificateValidator() = default;
    // The subject's result; with `cache_only` from the response cache or none. The network
    // work ends early once `client`, the requesting client's connection, hangs up.
    virtual std::optional<engine::ValidationResult> Validate(
        const platform::crypt::Certificate& subject, const platform::crypt::Certificate& issuer,
        UserContext& context, const settings::SettingsSnapshot& snapshot, bool cache_only,
        platform::PipeConnection& client) = 0;
};

// Requests ask the responders in at most half as many at once as the revocation channel has
// connections, and each user's in half of her share of them (127 and 31); the others wait for a
// place within their own deadline. Requests waiting on the network hand their connection back
// to the channel, so the answers that the response cache gives at once always find one. Beyond
// as many more waiting as the channel has connections (half of them one user's), a request is
// not let wait: it gets no answer rather than a wrong one.
inline constexpr engine::NetworkLimits kNetworkCheckLimits{
    platform::kMaxPipeConnections / 2, platform::kMaxPipeConnectionsPerUser / 2,
    platform::kMaxPipeConnections, platform::kMaxPipeConnections / 2};

// The engine's validator under the request's settings snapshot, within the engine's network
// budget for one request. Its response cache lives as long as it does.
class EngineValidator : public CertificateValidator {
  public:
    EngineValidator() : validator_(kNetworkCheckLimits) {}
    std::optional<engine::ValidationResult> Validate(const platform::crypt::Certificate& subject,
                                                     const platform::crypt::Certificate& issuer,
                                                     UserContext& context,
                                                     const settings::SettingsSnapshot& snapshot,
                                                     bool cache_only,
                                                     platform::PipeConnection& client) override;
    // Forgets every cached answer.
    void ClearCache() { validator_.cache().Clear(); }

  private:
    engine::Validator validator_;
};

struct VerificationEnvironment {
    UserContextCache* cache = nullptr;
    CertificateValidator* validator = nullptr;
    // Decodes the requests' certificates once for many requests; none: each request decodes.
    DecodedCertificates* certificates = nullptr;
};

// Answers one parsed request from the client of `client` into `status` (cbSize kept). The named
// user must be the client's own account unless the client is an administrator, and the session
// the client's own unless it is root; the work runs as the client, and its network work stops
// once the client hangs up.
void DoVerification(const common::RevocationRequest& request, platform::PipeConnection& client,
                    CERT_REVOCATION_STATUS* status, const VerificationEnvironment& environment);

// Reads one request, verifies it and writes the reply; true when a reply was written.
bool HandleRevocationRequest(std::unique_ptr<platform::PipeConnection> connection,
                             const VerificationEnvironment& environment);

}  // namespace service
