#pragma once

#include <cstddef>

#include "platform/crypt/revocation_api.h"
#include "provider/stellcapi/caller_settings.h"

namespace provider {

// The longest user name a type-42 record may pass (far above any account name).
inline constexpr size_t kMaxUserNameChars = 512;

// CertDllVerifyRevocation: asks the service about each certificate in the caller's name and
// leaves the answer in `status`. TRUE only when every certificate is known to be good; on FALSE
// dwIndex names the certificate that failed. Runs on the caller's thread and never writes past
// the caller's cbSize. The settings come from the process's `caller_settings`.
BOOL VerifyRevocation(CallerSettings& caller_settings, DWORD rev_type, DWORD count,
                      void* contexts[], DWORD flags, const CERT_REVOCATION_PARA* para,
                      CERT_REVOCATION_STATUS* status);

}  // namespace provider
