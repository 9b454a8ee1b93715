// The library's only export, and its load and unload.
#include "platform/crypt/revocation_api.h"
#include "provider/stellcapi/revocation_entry.h"
#include "provider/stellcapi/usage_counter.h"

namespace {

// Load and unload of the library: the process's share of the session's usage count.
provider::UsageCounter usage_counter;
// The callers' settings, kept from call to call while they stay as they were loaded.
provider::CallerSettings caller_settings;

}  // namespace

extern "C" {

// Called by the dispatcher in whatever program checks revocation: nothing may escape into it.
STWK_CRYPT_EXPORT BOOL CertDllVerifyRevocation(DWORD dwEncodingType, DWORD dwRevType,
                                               DWORD cContext, void* rgpvContext[], DWORD dwFlags,
                                               PCERT_REVOCATION_PARA pRevPara,
                                               PCERT_REVOCATION_STATUS pRevStatus) {
    (void)dwEncodingType;
    try {
        return provider::VerifyRevocation(caller_settings, dwRevType, cContext, rgpvContext,
                                          dwFlags, pRevPara, pRevStatus);
    } catch (...) {
        return FALSE;
    }
}

}  // extern "C"
