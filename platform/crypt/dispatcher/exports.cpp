// The C entry points of the dispatcher library.
#include <atomic>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/crypt/certificate.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/dispatcher/revocation_dispatcher.h"
#include "platform/crypt/revocation_api.h"

namespace {

using platform::ErrorCode;

thread_local ErrorCode last_error = 0;

// A context and its bytes in one allocation; callers hold a pointer to `context`.
struct ContextBlock {
    CERT_CONTEXT context;
    std::atomic<uint32_t> references;
    std::vector<BYTE> der;
};
static_assert(std::is_standard_layout_v<ContextBlock>);

ContextBlock* BlockOf(PCCERT_CONTEXT context) {
    return reinterpret_cast<ContextBlock*>(const_cast<CERT_CONTEXT*>(context));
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
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr) {
        last_error = platform::crypt::kEInvalidArg;
        return nullptr;
    }
    return Guarded(
        [&]() -> PCCERT_CONTEXT {
            auto cert = platform::crypt::Certificate::FromDer(
                std::span<const uint8_t>(pbCertEncoded, cbCertEncoded));
            if (!cert) {
                last_error = cert.error();
                return nullptr;
            }
            auto block = std::make_unique<ContextBlock>();
            block->der = cert->der();
            block->references.store(1);
            block->context.dwCertEncodingType = X509_ASN_ENCODING;
            block->context.pbCertEncoded = block->der.data();
            block->context.cbCertEncoded = static_cast<DWORD>(block->der.size());
            last_error = platform::kErrorSuccess;
            return &block.release()->context;
        },
        PCCERT_CONTEXT{nullptr});
}

STWK_CRYPT_EXPORT PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext != nullptr)
        BlockOf(pCertContext)->references.fetch_add(1);
    return pCertContext;
}

STWK_CRYPT_EXPORT BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext != nullptr && BlockOf(pCertContext)->references.fetch_sub(1) == 1) {
        std::unique_ptr<ContextBlock> last(BlockOf(pCertContext));
    }
    return TRUE;
}

STWK_CRYPT_EXPORT DWORD CryptGetLastError(void) {
    return last_error;
}

}  // extern "C"
