// The C entry points of the dispatcher library.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/dispatcher/revocation_dispatcher.h"
#include "platform/crypt/revocation_api.h"
#include "platform/text.h"

namespace {

using platform::ErrorCode;

// The error of the calling thread's last entry point; CryptGetLastError reads it.
thread_local ErrorCode last_error = 0;

using platform::crypt::Certificate;
using platform::crypt::CertStore;

// What a store handle points to. The caller's handle holds one reference and each context
// found in the store another, so the store outlives CertCloseStore while its contexts live.
struct StoreBlock {
    // Starts at one reference, the one the caller's handle stands for.
    explicit StoreBlock(CertStore opened) : store(std::move(opened)) {}
    std::atomic<uint32_t> references{1};
    CertStore store;
};

// The handle is the block pointer itself; nothing checks it.
StoreBlock* StoreOf(HCERTSTORE handle) {
    return static_cast<StoreBlock*>(handle);
}

// fetch_sub returns the count before the decrement, so 1 means this call dropped the last
// reference and deletes the block.
void ReleaseStore(StoreBlock* store) {
    if (store != nullptr && store->references.fetch_sub(1) == 1) {
        std::unique_ptr<StoreBlock> last(store);
    }
}

// A context and its bytes in one allocation; callers hold a pointer to `context`.
struct ContextBlock {
    // Must stay the first member: callers hold a pointer to it and BlockOf casts that pointer back
    // to the block, which standard layout makes valid.
    CERT_CONTEXT context;
    std::atomic<uint32_t> references;
    // The context's own copy of the encoding; pbCertEncoded points into it, so it is never resized
    // after NewContext.
    std::vector<BYTE> der;
    StoreBlock* store;  // a reference to the store it was found in, or none
};
static_assert(std::is_standard_layout_v<ContextBlock>);

// Valid only for contexts made by NewContext; any other pointer is read as a block it is not.
ContextBlock* BlockOf(PCCERT_CONTEXT context) {
    return reinterpret_cast<ContextBlock*>(const_cast<CERT_CONTEXT*>(context));
}

// A new context of the certificate, holding a reference to `store` when it came from one.
PCCERT_CONTEXT NewContext(const Certificate& cert, StoreBlock* store) {
    auto block = std::make_unique<ContextBlock>();
    // Copying the bytes lets the context outlive the Certificate and its decoded cache entry.
    block->der = cert.der();
    block->references.store(1);
    block->context.dwCertEncodingType = X509_ASN_ENCODING;
    block->context.pbCertEncoded = block->der.data();
    block->context.cbCertEncoded = static_cast<DWORD>(block->der.size());
    // The store handle the caller sees is the same block that the reference below pins.
    block->context.hCertStore = store;
    block->store = store;
    if (store != nullptr)
        store->references.fetch_add(1);
    return &block.release()->context;
}

// Only the current user and the local machine are accepted; every other location is an invalid
// argument. Either the read-only or the open-existing flag alone asks for an existing store,
// opened read-only.
platform::Result<CertStore> OpenSystemStore(DWORD flags, const void* para) {
    using platform::crypt::StoreLocation;
    StoreLocation location = StoreLocation::kCurrentUser;
    switch (flags & CERT_SYSTEM_STORE_LOCATION_MASK) {
        case CERT_SYSTEM_STORE_CURRENT_USER:
            break;
        case CERT_SYSTEM_STORE_LOCAL_MACHINE:
            location = StoreLocation::kLocalMachine;
            break;
        default:
            return platform::Result<CertStore>::Fail(platform::crypt::kEInvalidArg);
    }
    const bool existing = (flags & (CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG)) != 0;
    return CertStore::OpenSystem(static_cast<LPCWSTR>(para), location,
                                 existing ? platform::crypt::StoreOpen::kReadOnlyExisting
                                          : platform::crypt::StoreOpen::kReadWrite);
}

// Providers are compared as pointer values, as CryptoAPI's predefined provider constants are; a
// memory store ignores pvPara, and any other provider falls to the invalid-argument return.
platform::Result<CertStore> OpenStore(LPCSTR provider, DWORD flags, const void* para) {
    if (provider == CERT_STORE_PROV_MEMORY)
        return CertStore::Memory();
    if (para == nullptr)
        return platform::Result<CertStore>::Fail(platform::crypt::kEInvalidArg);
    if (provider == CERT_STORE_PROV_FILENAME_W)
        return CertStore::OpenFile(platform::Utf16ToUtf8(static_cast<LPCWSTR>(para)));
    if (provider == CERT_STORE_PROV_SYSTEM_W)
        return OpenSystemStore(flags, para);
    return platform::Result<CertStore>::Fail(platform::crypt::kEInvalidArg);
}

platform::crypt::ProviderLibraries& Libraries() {
    static platform::crypt::ProviderLibraries libraries;
    return libraries;
}

// The provider lists, kept for the process until the machine registry changes.
platform::crypt::MachineProviderList& ProviderLists() {
    static platform::crypt::MachineProviderList lists;
    return lists;
}

// Records the error for CryptGetLastError and returns TRUE only for success.
BOOL Finish(ErrorCode error) {
    last_error = error;
    return error == platform::kErrorSuccess ? TRUE : FALSE;
}

// Runs an entry point's body; nothing may escape into a C caller, so a failed allocation
// becomes the error it is.
template <class Body, class Fallback>
auto Guarded(Body body, Fallback fallback) noexcept {
    try {
        return body();
    } catch (...) {
        // Every exception, not only a failed allocation, is reported as not enough memory.
        last_error = platform::kErrorNotEnoughMemory;
        return fallback;
    }
}

}  // namespace

extern "C" {

STWK_CRYPT_EXPORT BOOL CertVerifyRevocation(DWORD dwEncodingType, DWORD dwRevType, DWORD cContext,
                                            void* rgpvContext[], DWORD dwFlags,
                                            PCERT_REVOCATION_PARA pRevPara,
                                            PCERT_REVOCATION_STATUS pRevStatus) {
    return Guarded(
        [&] {
            // A dispatcher is built for each call over the process-wide provider lists and
            // libraries; its error is stored whatever the result.
            platform::crypt::RevocationDispatcher dispatcher(ProviderLists(), Libraries());
            ErrorCode error = 0;
            BOOL result = dispatcher.Verify(dwEncodingType, dwRevType, cContext, rgpvContext,
                                            dwFlags, pRevPara, pRevStatus, &error);
            last_error = error;
            return result;
        },
        BOOL{FALSE});
}

STWK_CRYPT_EXPORT BOOL CryptRegisterDefaultOIDFunction(DWORD dwEncodingType, LPCSTR pszFuncName,
                                                       DWORD dwIndex, LPCWSTR pwszDll) {
    // A missing function name or library name fails before the provider lists are touched.
    if (pszFuncName == nullptr || pwszDll == nullptr)
        return Finish(platform::kErrorInvalidParameter);
    return Guarded(
        [&] {
            return Finish(platform::crypt::RegisterDefaultProvider(ProviderLists(), dwEncodingType,
                                                                   pszFuncName, dwIndex,
                                                                   std::u16string_view(pwszDll)));
        },
        BOOL{FALSE});
}

STWK_CRYPT_EXPORT BOOL CryptUnregisterDefaultOIDFunction(DWORD dwEncodingType, LPCSTR pszFuncName,
                                                         LPCWSTR pwszDll) {
    if (pszFuncName == nullptr || pwszDll == nullptr)
        return Finish(platform::kErrorInvalidParameter);
    return Guarded(
        [&] {
            return Finish(platform::crypt::UnregisterDefaultProvider(
                ProviderLists(), dwEncodingType, pszFuncName, std::u16string_view(pwszDll)));
        },
        BOOL{FALSE});
}

STWK_CRYPT_EXPORT PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                              const BYTE* pbCertEncoded,
                                                              DWORD cbCertEncoded) {
    // The encoding type must include X509_ASN_ENCODING; a zero length fails later in FromDer with
    // CRYPT_E_ASN1_ERROR.
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr) {
        last_error = platform::crypt::kEInvalidArg;
        return nullptr;
    }
    return Guarded(
        [&]() -> PCCERT_CONTEXT {
            auto cert =
                Certificate::FromDer(std::span<const uint8_t>(pbCertEncoded, cbCertEncoded));
            if (!cert) {
                last_error = cert.error();
                return nullptr;
            }
            last_error = platform::kErrorSuccess;
            // A context made from bytes belongs to no store, so it holds no store reference.
            return NewContext(*cert, nullptr);
        },
        PCCERT_CONTEXT{nullptr});
}

// Returns the same pointer with one more reference; null passes through unchanged.
STWK_CRYPT_EXPORT PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext != nullptr)
        BlockOf(pCertContext)->references.fetch_add(1);
    return pCertContext;
}

STWK_CRYPT_EXPORT BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // The last free deletes the block and drops its store reference, which can destroy a store
    // whose handle was already closed. last_error is not touched and the result is always TRUE.
    if (pCertContext != nullptr && BlockOf(pCertContext)->references.fetch_sub(1) == 1) {
        std::unique_ptr<ContextBlock> last(BlockOf(pCertContext));
        ReleaseStore(last->store);
    }
    return TRUE;
}

STWK_CRYPT_EXPORT HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                           HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                           const void* pvPara) {
    (void)dwEncodingType;
    (void)hCryptProv;
    // The encoding type and provider handle play no part; a new block carries the one reference of
    // the returned handle.
    return Guarded(
        [&]() -> HCERTSTORE {
            auto store = OpenStore(lpszStoreProvider, dwFlags, pvPara);
            if (!store) {
                last_error = store.error();
                return nullptr;
            }
            last_error = platform::kErrorSuccess;
            return std::make_unique<StoreBlock>(std::move(*store)).release();
        },
        HCERTSTORE{nullptr});
}

STWK_CRYPT_EXPORT BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore,
                                                        DWORD dwCertEncodingType,
                                                        const BYTE* pbCertEncoded,
                                                        DWORD cbCertEncoded, DWORD dwAddDisposition,
                                                        PCCERT_CONTEXT* ppCertContext) {
    // Cleared first so the caller's pointer is null on every failure below.
    if (ppCertContext != nullptr)
        *ppCertContext = nullptr;
    if (hCertStore == nullptr || (dwCertEncodingType & X509_ASN_ENCODING) == 0 ||
        pbCertEncoded == nullptr || dwAddDisposition != CERT_STORE_ADD_USE_EXISTING)
        return Finish(platform::crypt::kEInvalidArg);
    return Guarded(
        [&] {
            auto cert =
                Certificate::FromDer(std::span<const uint8_t>(pbCertEncoded, cbCertEncoded));
            if (!cert)
                return Finish(cert.error());
            // held is the store's certificate, which is an already present equal one when there is
            // one, so the returned context may carry bytes that were added earlier.
            auto held = StoreOf(hCertStore)->store.Add(*cert);
            if (!held)
                return Finish(held.error());
            if (ppCertContext != nullptr)
                *ppCertContext = NewContext(*held, StoreOf(hCertStore));
            return Finish(platform::kErrorSuccess);
        },
        BOOL{FALSE});
}

STWK_CRYPT_EXPORT PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                            DWORD dwCertEncodingType,
                                                            DWORD dwFindFlags, DWORD dwFindType,
                                                            const void* pvFindPara,
                                                            PCCERT_CONTEXT pPrevCertContext) {
    (void)dwCertEncodingType;
    (void)dwFindFlags;
    // Only CERT_FIND_ISSUER_OF is served. The previous context is freed before the arguments are
    // checked, so it is consumed even on an invalid-argument return.
    return Guarded(
        [&]() -> PCCERT_CONTEXT {
            // The previous find is the caller's no longer, whatever the outcome.
            std::optional<Certificate> previous;
            if (pPrevCertContext != nullptr) {
                if (auto cert = Certificate::FromContext(pPrevCertContext))
                    previous = *cert;
                CertFreeCertificateContext(pPrevCertContext);
            }
            auto subject = Certificate::FromContext(static_cast<PCCERT_CONTEXT>(pvFindPara));
            if (hCertStore == nullptr || dwFindType != CERT_FIND_ISSUER_OF || !subject) {
                last_error = platform::crypt::kEInvalidArg;
                return nullptr;
            }
            // A fresh snapshot each call; the search goes on from just after the certificate with
            // the previous one's bytes. E.g. with A, B, C where B and C issued the subject, the
            // first call gives B, passing B gives C, passing C gives CRYPT_E_NOT_FOUND; a previous
            // not found in the snapshot also gives not found.
            const auto held = StoreOf(hCertStore)->store.Certificates();
            auto from = held.begin();
            if (previous) {
                from = std::find_if(held.begin(), held.end(),
                                    [&](const Certificate& c) { return c.SameAs(*previous); });
                if (from != held.end())
                    ++from;
            }
            for (auto it = from; it != held.end(); ++it) {
                if (platform::crypt::IsIssuerOf(*it, *subject)) {
                    last_error = platform::kErrorSuccess;
                    return NewContext(*it, StoreOf(hCertStore));
                }
            }
            last_error = platform::crypt::kCryptENotFound;
            return nullptr;
        },
        PCCERT_CONTEXT{nullptr});
}

STWK_CRYPT_EXPORT BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    (void)dwFlags;
    // Drops only the handle's reference; contexts found in the store keep it alive. A null handle
    // is ignored, dwFlags is ignored and the result is always TRUE.
    ReleaseStore(StoreOf(hCertStore));
    return TRUE;
}

// The value left by the last entry point called on this thread; CertDuplicateCertificateContext,
// CertFreeCertificateContext and CertCloseStore do not change it.
STWK_CRYPT_EXPORT DWORD CryptGetLastError(void) {
    return last_error;
}

}  // extern "C"
