/*
 * Looks in the system certificate stores for a certificate whose issuer, public key and serial
 * number, each written as uppercase hex, equal those of a CertIdentity, and returns its DER bytes.
 * Each store name of kSearchStoreNames is tried at every location of kSearchLocations in turn, and
 * the first match ends the search.
 */
#include "common/settings/issuer_lookup.h"

#include "platform/crypt/cert_store.h"

namespace {

// Gives two uppercase digits per byte, high nibble first: {0x0A, 0xFF} gives u"0AFF", and empty
// bytes give empty text.
std::u16string Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// The comparison is exact, so an identity holding lowercase hex never matches.
bool Matches(const CertIdentity& identity, const platform::crypt::Certificate& cert) {
    return identity.issuer == Hex(cert.IssuerDer()) &&
           identity.public_key == Hex(cert.PublicKeyBits()) &&
           identity.serial == Hex(cert.SerialNumber());
}

}  // namespace

// Stores outside, locations inside, as the store searches of the system go.
std::optional<CertBlob> FindIssuerCertificate(const CertIdentity& identity) {
    using platform::crypt::CertStore;
    for (std::u16string_view store_name : platform::crypt::kSearchStoreNames) {
        for (auto location : platform::crypt::kSearchLocations) {
            auto store = CertStore::OpenSystem(store_name, location,
                                               platform::crypt::StoreOpen::kReadOnlyExisting);
            // A store that is missing or cannot be opened read-only is skipped.
            if (!store)
                continue;
            for (const auto& cert : store->Certificates())
                if (Matches(identity, cert))
                    return cert.der();
        }
    }
    return std::nullopt;
}
