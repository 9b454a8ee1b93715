#pragma once

#include <cstdint>
#include <memory>

#include "common/settings/settings.h"
#include "engine/validation/user_context.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"

// The revocation status of one certificate for one user, end to end.
namespace engine {

// Responder certificates are validated nested inside a validation at most this deep.
inline constexpr size_t kMaxNestedValidationDepth = 2;

// A user context as DoValidation and its nested validations use it.
class UserContext : public ValidationUserContext {
  public:
    // A fresh per-request copy of the user's settings; none when they cannot be had.
    virtual std::unique_ptr<Settings> GetSettingsSnapshot() = 0;
    // A responder's certificate was validated for this user: log and notify it as a request's.
    virtual void ResponderCertificateValidated(const platform::crypt::Certificate& certificate,
                                               const ValidationResult& result) = 0;
};

// Builds the context from a settings snapshot. The signing certificate is loaded later, only
// for a request that is sent (LoadSigningCertificate).
ValidationContext BuildValidationContext(UserContext* user, Settings& settings, uint32_t cache_only,
                                         MessageLog* log,
                                         const NetworkBudget& network = NetworkBudget());
// Finds the signing certificate the snapshot names, or the only usable one in "My"; switches
// signing off in the snapshot and the context when there is none.
void LoadSigningCertificate(ValidationContext& context, Settings& settings);

// Returns 1 when the certificate is good, 0 otherwise; the status block and the result are
// filled as the outcome says. `unused` is not read. With cache_only non-zero only the response
// cache answers. The network work stays within `network` (by default a budget starting now).
uint32_t DoValidation(const platform::crypt::Certificate& subject,
                      const platform::crypt::Certificate& issuer, CERT_REVOCATION_STATUS* status,
                      UserContext* user, Settings& settings, ValidationResult& result,
                      uint32_t unused, uint32_t cache_only, MessageLog* log = nullptr,
                      const NetworkBudget& network = NetworkBudget());

}  // namespace engine
