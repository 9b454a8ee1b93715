#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cert_identity.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"

// Naming certificates by CertIdentity and finding them, or their issuers, in the system stores.
// Every search runs with the calling thread's rights, so the current-user stores are those of
// the user the thread acts for. Stores that do not exist or cannot be read are skipped.
namespace common {

// The identity of a certificate: the given store name, the subject's display name, and upper-case
// hex of the public-key bits, the encoded issuer Name and the serial (least significant first).
CertIdentity MakeCertIdentity(std::u16string_view store_name,
                              const platform::crypt::Certificate& cert);
// Issuer, public key and serial equal those of the certificate; store and display name are not
// compared.
bool CertIdentityMatches(const CertIdentity& identity, const platform::crypt::Certificate& cert);

// The named store in each location where it exists, in search order.
std::vector<platform::crypt::CertStore> OpenStoreInAllLocations(std::u16string_view store_name);

// The system stores that exist in some location: the search stores first, in search order, then
// every other store folder by name (ignoring case).
std::vector<std::u16string> ListSystemStoreNames();

// The first certificate of the named store, over its locations, that the identity names.
std::optional<platform::crypt::Certificate> FindCertInStore(std::u16string_view store_name,
                                                            const CertIdentity& identity);

// The first certificate, over the search stores (outer) and locations (inner), that the
// identity names.
std::optional<platform::crypt::Certificate> FindCertByIdentity(const CertIdentity& identity);
// The same over every system store that ListSystemStoreNames gives, in its order: a certificate
// picked from any store a picker offers is found again without its store's name.
std::optional<platform::crypt::Certificate> FindCertInAnyStore(const CertIdentity& identity);
// The encoded issuer and subject Names are the same bytes.
bool IsSelfSigned(const platform::crypt::Certificate& cert);
std::optional<platform::crypt::Certificate> FindIssuerInStore(
    const platform::crypt::Certificate& cert, const platform::crypt::CertStore& store);
// The first issuer over the search stores (outer) and locations (inner).
std::optional<platform::crypt::Certificate> FindIssuerInSystemStores(
    const platform::crypt::Certificate& cert);
// The first of the encoded certificates that issued `cert`; entries that do not decode are
// skipped.
std::optional<platform::crypt::Certificate> FindIssuerAmong(
    const platform::crypt::Certificate& cert, const std::vector<platform::crypt::Bytes>& ders);

// How a Name prints when certificates and CRLs are keyed by their subject text:
// XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_OID, e.g. "2.5.4.3=Root, 2.5.4.10=Org".
inline constexpr unsigned long kNameTextFlags = 0x420000;
std::string NameText(const X509_NAME* name);
// A certificate valid at `now` whose whole subject prints as `name_text`, over the search stores
// (outer) and locations (inner); only the first match of each store counts.
std::optional<platform::crypt::Certificate> FindCertBySubjectText(const std::string& name_text,
                                                                  std::time_t now);

// The certificates of a store as identities sorted by display name (code units), from every
// location or from one; with `only_with_private_key` only those whose key can be acquired and
// matches. Empty when the store does not open or holds nothing that qualifies.
std::vector<CertIdentity> ListStoreIdentities(
    std::u16string_view store_name, bool only_with_private_key,
    std::optional<platform::crypt::StoreLocation> location);

}  // namespace common
