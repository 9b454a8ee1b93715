/*
 * Finds the issuer of one certificate in a revocation call by trying sources in a fixed order,
 * where the first certificate that can be wrapped wins. Two size checks decide which members of
 * the caller's CERT_REVOCATION_PARA may be read at all. A helper walks the caller's stores. The
 * call only falls back to the system stores and the settings' certificates when the caller's own
 * data gives nothing.
 */
#include "provider/stellcapi/issuer_search.h"

#include <cstddef>

#include "common/cert/cert_lookup.h"
#include "platform/crypt/cert_store.h"

namespace provider {
namespace {

using platform::crypt::Certificate;

// The caller's block names a member only when its cbSize reaches past that member. The block is
// versioned by size, so its pointer members are measured with sizeof.
bool ParaHasIssuer(const CERT_REVOCATION_PARA* para) {
    constexpr size_t kEnd =
        offsetof(CERT_REVOCATION_PARA, pIssuerCert) +
        sizeof(CERT_REVOCATION_PARA::pIssuerCert);  // NOLINT(bugprone-sizeof-expression)
    // A null block counts as naming neither member.
    return para != nullptr && para->cbSize >= kEnd;
}
bool ParaHasStores(const CERT_REVOCATION_PARA* para) {
    constexpr size_t kEnd =
        offsetof(CERT_REVOCATION_PARA, rgCertStore) + sizeof(CERT_REVOCATION_PARA::rgCertStore);
    return para != nullptr && para->cbSize >= kEnd;
}

// The first issuer of `subject` in the caller's stores, in their order; empty handles are skipped.
std::optional<Certificate> FindIssuerInCallersStores(const CERT_REVOCATION_PARA& para,
                                                     PCCERT_CONTEXT subject) {
    // A block long enough for the stores but with a null array gives no hit, and cCertStore is
    // then never read.
    if (para.rgCertStore == nullptr)
        return std::nullopt;
    for (DWORD i = 0; i < para.cCertStore; ++i) {
        if (para.rgCertStore[i] == nullptr)
            continue;
        // The search uses the caller's raw context, certificates[index], rather than the wrapped
        // subject.
        PCCERT_CONTEXT found = CertFindCertificateInStore(para.rgCertStore[i], X509_ASN_ENCODING, 0,
                                                          CERT_FIND_ISSUER_OF, subject, nullptr);
        if (found == nullptr)
            continue;
        // The wrapper is taken before the found context is freed. When wrapping fails, the loop
        // goes on to the next store.
        auto issuer = Certificate::FromContext(found);
        CertFreeCertificateContext(found);
        if (issuer)
            return *issuer;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Certificate> FindIssuerCertificate(std::span<const PCCERT_CONTEXT> certificates,
                                                 size_t index, const Certificate& subject,
                                                 DWORD flags, const CERT_REVOCATION_PARA* para,
                                                 const settings::IRCertStore* ir_certs) {
    // With three certificates, index 2 has no next element, so the last one falls through to the
    // later sources, as does a next element that cannot be wrapped.
    if ((flags & CERT_VERIFY_REV_CHAIN_FLAG) != 0 && index + 1 < certificates.size()) {
        if (auto next = Certificate::FromContext(certificates[index + 1]))
            return *next;
    }
    if (ParaHasIssuer(para) && para->pIssuerCert != nullptr) {
        if (auto given = Certificate::FromContext(para->pIssuerCert))
            return *given;
    }
    if (ParaHasStores(para)) {
        if (auto found = FindIssuerInCallersStores(*para, certificates[index]))
            return found;
    }
    if (auto found = common::FindIssuerInSystemStores(subject))
        return found;
    // The last source: its answer, hit or miss, is returned as it stands.
    if (ir_certs != nullptr)
        return common::FindIssuerAmong(subject, ir_certs->Certificates());
    return std::nullopt;
}

}  // namespace provider
