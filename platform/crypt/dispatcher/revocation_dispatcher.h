#pragma once

#include "platform/crypt/dispatcher/provider_libraries.h"
#include "platform/crypt/dispatcher/provider_list.h"
#include "platform/crypt/revocation_api.h"

namespace platform::crypt {

// CertVerifyRevocation over a provider list and the process's loaded providers.
class RevocationDispatcher {
  public:
    RevocationDispatcher(ProviderListStore& list, ProviderLibraries& libraries)
        : list_(list), libraries_(libraries) {}

    // CryptoAPI's semantics; *error is what GetLastError would give (0 on success).
    BOOL Verify(DWORD encoding, DWORD rev_type, DWORD count, void* contexts[], DWORD flags,
                PCERT_REVOCATION_PARA para, PCERT_REVOCATION_STATUS status, ErrorCode* error);

  private:
    ProviderListStore& list_;
    ProviderLibraries& libraries_;
};

}  // namespace platform::crypt
