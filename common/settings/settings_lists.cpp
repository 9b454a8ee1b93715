/*
 * Helpers over the issuer-responder map and the shared store of issuer certificates. IRCertStore
 * admits only bytes that decode as exactly one X.509 certificate with nothing after it. It keeps
 * one copy of each under its own mutex and hands out copies of its list.
 */
#include "common/settings/settings_lists.h"

#include <openssl/x509.h>

#include <algorithm>

namespace settings {

namespace {

bool IsOneCertificate(const CertBlob& der) {
    const unsigned char* p = der.data();
    // d2i_X509 moves p past what it decoded, so a valid certificate followed by extra bytes leaves
    // p short of the end and is refused below.
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr)
        return false;
    X509_free(cert);
    return p == der.data() + der.size();
}

}  // namespace

std::vector<CertIdentity> MappedIssuers(const IRMappingList& mappings) {
    std::vector<CertIdentity> issuers;
    for (const auto& entry : mappings)
        issuers.push_back(entry.first);
    return issuers;
}

std::vector<std::u16string> RespondersOf(const IRMappingList& mappings,
                                         const CertIdentity& issuer) {
    auto it = mappings.find(issuer);
    return it == mappings.end() ? std::vector<std::u16string>{} : it->second;
}

bool IRCertStore::Add(const CertBlob& der) {
    if (der.empty() || !IsOneCertificate(der))
        return false;
    std::lock_guard lock(mutex_);
    // The byte comparison runs under the lock, so two threads adding the same certificate store it
    // once.
    if (std::find(certificates_.begin(), certificates_.end(), der) == certificates_.end())
        certificates_.push_back(der);
    return true;
}

std::vector<CertBlob> IRCertStore::Certificates() const {
    std::lock_guard lock(mutex_);
    return certificates_;
}

size_t IRCertStore::Count() const {
    std::lock_guard lock(mutex_);
    return certificates_.size();
}

}  // namespace settings
