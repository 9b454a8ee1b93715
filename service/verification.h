#pragma once

#include <cstdint>
#include <memory>

#include "common/channels/revocation_messages.h"
#include "common/settings/settings.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"
#include "platform/pipes/pipe_connection.h"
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
    // Decides the subject's status: fills `status` (dwError, dwReason, freshness) and `result`.
    // The network work ends early once `client_fd`, the requesting client's connection, hangs
    // up.
    virtual void Validate(const platform::crypt::Certificate& subject,
                          const platform::crypt::Certificate& issuer,
                          CERT_REVOCATION_STATUS* status, UserContext& context, Settings& snapshot,
                          ValidationOutcome& result, uint32_t reserved, uint32_t nested_validation,
                          int client_fd) = 0;
};

// DoValidation of the engine, within the engine's network budget for one request.
class EngineValidator : public CertificateValidator {
  public:
    void Validate(const platform::crypt::Certificate& subject,
                  const platform::crypt::Certificate& issuer, CERT_REVOCATION_STATUS* status,
                  UserContext& context, Settings& snapshot, ValidationOutcome& result,
                  uint32_t reserved, uint32_t nested_validation, int client_fd) override;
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
void DoVerification(const common::RevocationRequest& request,
                    const platform::PipeConnection& client, CERT_REVOCATION_STATUS* status,
                    const VerificationEnvironment& environment);

// Reads one request, verifies it and writes the reply; true when a reply was written.
bool HandleRevocationRequest(std::unique_ptr<platform::PipeConnection> connection,
                             const VerificationEnvironment& environment);

}  // namespace service
