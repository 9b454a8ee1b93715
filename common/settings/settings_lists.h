#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/cert_identity.h"

namespace settings {

// The list values of a settings scope.

// One encoded X.509 certificate.
using CertBlob = std::vector<uint8_t>;

// Issuer -> responder URLs in the order they are asked; a URL occurs once per issuer.
using IRMappingList = std::map<CertIdentity, std::vector<std::u16string>, CertIdentityLess>;

std::vector<CertIdentity> MappedIssuers(const IRMappingList& mappings);
// The URLs of one issuer; none for an issuer not mapped.
std::vector<std::u16string> RespondersOf(const IRMappingList& mappings, const CertIdentity& issuer);

struct CRLCacheEntry {
    uint32_t Period = 0;      // seconds between downloads
    uint32_t LastUpdate = 0;  // seconds since 1970
    std::u16string CurrentFile;
    bool operator==(const CRLCacheEntry&) const = default;
};

// CRL URL -> entry, ordered by the URL's code units.
using CRLCacheEntryMap = std::map<std::u16string, CRLCacheEntry>;

// The certificates of the mapped issuers. Shared between a settings object and its snapshots,
// so that what one adds the others see.
class IRCertStore {
  public:
    // Adds a copy unless a byte-equal certificate is there already; false when the bytes are not
    // one DER-encoded X.509 certificate.
    bool Add(const CertBlob& der);
    std::vector<CertBlob> Certificates() const;
    size_t Count() const;

  private:
    mutable std::mutex mutex_;
    std::vector<CertBlob> certificates_;
};

using IRCertStorePtr = std::shared_ptr<IRCertStore>;

}  // namespace settings
