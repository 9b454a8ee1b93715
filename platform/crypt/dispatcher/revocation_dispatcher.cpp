/*
 * Runs CertVerifyRevocation by handing the certificates to each listed provider in turn, each
 * starting at the certificate the previous one could not check. Slice builds the part of the input
 * a provider sees. Verify loads providers through ProviderLibraries and maps each provider's index
 * back into the caller's array.
 */
#include "platform/crypt/dispatcher/revocation_dispatcher.h"

#include <algorithm>

namespace platform::crypt {
namespace {

constexpr char kFunction[] = "CertDllVerifyRevocation";

// The certificates from `start` on, in the form the revocation type passes them.
struct Remaining {
    DWORD count = 0;
    void** contexts = nullptr;
    STWK_USER_REVOCATION_RECORD record{};
};

// For the user type `contexts` points at a record, so a copy is built with its certificate pointer
// and count shifted: start 2 of 5 gives the 3 from index 2. Other unknown types are passed whole.
Remaining Slice(DWORD rev_type, DWORD count, void* contexts[], DWORD start) {
    Remaining rest;
    if (rev_type == STWK_USER_REVOCATION_TYPE) {
        const auto* record = reinterpret_cast<const STWK_USER_REVOCATION_RECORD*>(contexts);
        rest.record.pwszUserName = record->pwszUserName;
        rest.record.cContext = record->cContext - start;
        rest.record.rgpContext = record->rgpContext + start;
        rest.count = count - start;
        rest.contexts = reinterpret_cast<void**>(&rest.record);
    } else if (rev_type == CERT_CONTEXT_REVOCATION_TYPE) {
        rest.count = count - start;
        rest.contexts = contexts + start;
    } else {
        rest.count = count;
        rest.contexts = contexts;
    }
    return rest;
}

}  // namespace

BOOL RevocationDispatcher::Verify(DWORD encoding, DWORD rev_type, DWORD count, void* contexts[],
                                  DWORD flags, PCERT_REVOCATION_PARA para,
                                  PCERT_REVOCATION_STATUS status, ErrorCode* error) {
    if (status == nullptr || status->cbSize < STWK_REVOCATION_STATUS_MIN_SIZE ||
        (count != 0 && contexts == nullptr)) {
        *error = kEInvalidArg;
        return FALSE;
    }
    // For the user type the certificate count comes from the record, not from `count`.
    DWORD total = count;
    if (rev_type == STWK_USER_REVOCATION_TYPE) {
        const auto* record = reinterpret_cast<const STWK_USER_REVOCATION_RECORD*>(contexts);
        if (record == nullptr || (record->cContext != 0 && record->rgpContext == nullptr)) {
            *error = kEInvalidArg;
            return FALSE;
        }
        total = record->cContext;
    }
    StwkPresetRevocationStatus(status, kCryptENoRevocationDll);

    // A failed list read is treated like an empty list; names that do not map to a path or do not
    // load are skipped.
    auto providers = list_.Providers(encoding, kFunction);
    DWORD start = 0;
    bool called = false;
    for (const auto& name : providers ? providers->names : std::vector<std::u16string>{}) {
        auto path = ProviderLibraryPath(providers->install_folder, name);
        if (!path)
            continue;
        auto entry = libraries_.Load(*path);
        if (!entry)
            continue;
        called = true;
        Remaining rest = Slice(rev_type, total, contexts, start);
        // Reset before each provider, so one that leaves the status untouched reads as unable to
        // check.
        StwkPresetRevocationStatus(status, kCryptENoRevocationCheck);
        // Held across the call so the ProviderLibraries destructor leaves the libraries loaded
        // while this thread runs provider code.
        const ProviderLibraries::Call in_provider(libraries_);
        if ((*entry)(encoding, rev_type, rest.count, rest.contexts, flags, para, status)) {
            status->dwIndex = 0;
            *error = kErrorSuccess;
            return TRUE;
        }
        // The provider counts in its own slice; the caller counts in the whole array.
        DWORD last = rest.count == 0 ? 0 : rest.count - 1;
        // Example: start 2, a slice of 3 and a provider index of 1 give index 3; an index past the
        // slice is held to its last entry.
        DWORD index = start + std::min(status->dwIndex, last);
        status->dwIndex = index;
        // Any error other than "could not check" ends the search; otherwise the next provider
        // starts at the certificate this one stopped on.
        if (status->dwError != kCryptENoRevocationCheck) {
            *error = status->dwError;
            return FALSE;
        }
        start = index;
    }
    if (!called)
        StwkPresetRevocationStatus(status, kCryptENoRevocationDll);
    *error = status->dwError;
    return FALSE;
}

}  // namespace platform::crypt
