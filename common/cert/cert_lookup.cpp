/*
 * Builds CertIdentity values from certificates and searches the system certificate stores for a
 * certificate, or for its issuer. An identity holds upper-case hex of the public-key bits, the
 * encoded issuer and the serial, and a certificate matches when its own identity compares equal.
 * Searches run in one of three orders: SearchOrderStores, one named store over kSearchLocations,
 * or every name ListSystemStoreNames finds. Stores are opened read-only and only if they exist,
 * and the first hit ends each search. FindCertBySubjectText looks stores up by subject string and
 * then checks the match against the exact NameText output.
 */
#include "common/cert/cert_lookup.h"

#include <openssl/bio.h>

#include <algorithm>
#include <filesystem>
#include <span>

#include "platform/crypt/name_string.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/crypt/private_key.h"
#include "platform/crypt/search_stores.h"
#include "platform/text.h"

namespace common {
namespace {

using platform::crypt::Certificate;
using platform::crypt::CertStore;
using platform::crypt::StoreLocation;

// Writes two digits per byte, high nibble first, so {0x3A, 0x05} gives "3A05"; an empty span gives
// an empty string.
std::u16string UpperHex(std::span<const uint8_t> bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// Read-only and existing-only, so a store that is absent is not created and gives nullopt.
std::optional<CertStore> OpenExisting(std::u16string_view name, StoreLocation location) {
    auto store =
        CertStore::OpenSystem(name, location, platform::crypt::StoreOpen::kReadOnlyExisting);
    if (!store) {
        return std::nullopt;
    }
    return *store;
}

// Runs `visit` on every existing search store, stores outer and locations inner, until it
// gives a certificate.
template <typename Visit>
std::optional<Certificate> SearchSystemStores(Visit visit) {
    // Returns as soon as a store gives a result, so later stores are not visited.
    for (const CertStore& store : platform::crypt::SearchOrderStores()) {
        if (auto found = visit(store)) {
            return found;
        }
    }
    return std::nullopt;
}

// Checks membership ignoring case, with a linear scan.
bool HasName(const std::vector<std::u16string>& names, std::u16string_view name) {
    return std::any_of(names.begin(), names.end(), [name](const std::u16string& have) {
        return platform::EqualsIgnoreCase(have, name);
    });
}

}  // namespace

CertIdentity MakeCertIdentity(std::u16string_view store_name, const Certificate& cert) {
    CertIdentity identity;
    identity.store_name = std::u16string(store_name);
    identity.display_name = platform::crypt::DisplayName(cert);
    identity.public_key = UpperHex(cert.PublicKeyBits());
    identity.issuer = UpperHex(cert.IssuerDer());
    identity.serial = UpperHex(cert.SerialNumber());
    return identity;
}

bool CertIdentityMatches(const CertIdentity& identity, const Certificate& cert) {
    // Builds the certificate's identity with an empty store name and takes equality from
    // CompareCertIdentity.
    return CompareCertIdentity(identity, MakeCertIdentity(u"", cert)) == 0;
}

namespace {

// The first match in the store's own enumeration order wins.
std::optional<Certificate> FirstMatch(const CertStore& store, const CertIdentity& identity) {
    for (const Certificate& cert : store.Certificates()) {
        if (CertIdentityMatches(identity, cert))
            return cert;
    }
    return std::nullopt;
}

}  // namespace

std::vector<CertStore> OpenStoreInAllLocations(std::u16string_view store_name) {
    std::vector<CertStore> stores;
    // Keeps the order of kSearchLocations and skips locations where the store does not open.
    for (StoreLocation location : platform::crypt::kSearchLocations) {
        if (auto store = OpenExisting(store_name, location)) {
            stores.push_back(*store);
        }
    }
    return stores;
}

std::vector<std::u16string> ListSystemStoreNames() {
    std::vector<std::u16string> names(platform::crypt::kSearchStoreNames.begin(),
                                      platform::crypt::kSearchStoreNames.end());
    std::vector<std::u16string> others;
    for (StoreLocation location : {StoreLocation::kLocalMachine, StoreLocation::kCurrentUser}) {
        // The parent of the Root store's folder is scanned for further store folders; a location
        // without that folder adds nothing.
        auto folder = CertStore::SystemStoreFolder(u"Root", location);
        if (!folder)
            continue;
        // The error_code form lets a directory that cannot be read end the scan quietly instead of
        // throwing.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder->parent_path(), error), end;
             !error && it != end; it.increment(error)) {
            std::u16string name = platform::Utf8ToUtf16(it->path().filename().string());
            // Only directories are kept, and names already present in either list, in any case,
            // are skipped.
            if (it->is_directory(error) && !HasName(names, name) && !HasName(others, name))
                others.push_back(std::move(name));
        }
    }
    // Only the extra names are sorted, so the search stores keep their order at the front.
    std::sort(others.begin(), others.end(), [](const std::u16string& a, const std::u16string& b) {
        return platform::CompareIgnoreCase(a, b) < 0;
    });
    names.insert(names.end(), others.begin(), others.end());
    // Drops every name that opens in no location, search stores included; this opens each
    // candidate store once.
    std::erase_if(names,
                  [](const std::u16string& name) { return OpenStoreInAllLocations(name).empty(); });
    return names;
}

std::optional<Certificate> FindCertInStore(std::u16string_view store_name,
                                           const CertIdentity& identity) {
    // Tries the store's locations in search order and returns the first match.
    for (const CertStore& store : OpenStoreInAllLocations(store_name)) {
        if (auto found = FirstMatch(store, identity))
            return found;
    }
    return std::nullopt;
}

std::optional<Certificate> FindCertByIdentity(const CertIdentity& identity) {
    return SearchSystemStores([&](const CertStore& store) { return FirstMatch(store, identity); });
}

std::optional<Certificate> FindCertInAnyStore(const CertIdentity& identity) {
    // Each name is opened afresh through FindCertInStore, so a large store list means many store
    // opens.
    for (const std::u16string& name : ListSystemStoreNames()) {
        if (auto found = FindCertInStore(name, identity))
            return found;
    }
    return std::nullopt;
}

bool IsSelfSigned(const Certificate& cert) {
    // A byte comparison of the encoded Names; no signature is checked.
    return cert.IssuerDer() == cert.SubjectDer();
}

std::optional<Certificate> FindIssuerInStore(const Certificate& cert, const CertStore& store) {
    return store.FindIssuerOf(cert);
}

std::optional<Certificate> FindIssuerInSystemStores(const Certificate& cert) {
    return SearchSystemStores(
        [&](const CertStore& store) { return FindIssuerInStore(cert, store); });
}

std::optional<Certificate> FindIssuerAmong(const Certificate& cert,
                                           const std::vector<platform::crypt::Bytes>& ders) {
    for (const platform::crypt::Bytes& der : ders) {
        // Entries that fail to decode are skipped instead of ending the search.
        auto candidate = Certificate::FromDer(der);
        if (candidate && platform::crypt::IsIssuerOf(*candidate, cert))
            return *candidate;
    }
    return std::nullopt;
}

std::vector<CertIdentity> ListStoreIdentities(std::u16string_view store_name,
                                              bool only_with_private_key,
                                              std::optional<StoreLocation> location) {
    std::vector<CertStore> stores;
    // With a location given, only that location is opened; without one, every location where the
    // store exists is opened.
    if (location) {
        if (auto store = OpenExisting(store_name, *location)) {
            stores.push_back(*store);
        }
    } else {
        stores = OpenStoreInAllLocations(store_name);
    }
    std::vector<CertIdentity> identities;
    for (const CertStore& store : stores) {
        for (const Certificate& cert : store.Certificates()) {
            // When private keys are required, certificates for which AcquirePrivateKey gives
            // nothing are left out.
            if (only_with_private_key && !platform::crypt::AcquirePrivateKey(cert, true)) {
                continue;
            }
            identities.push_back(MakeCertIdentity(store_name, cert));
        }
    }
    // A stable sort keeps certificates with equal display names in store and enumeration order;
    // names compare by code unit.
    std::stable_sort(identities.begin(), identities.end(),
                     [](const CertIdentity& a, const CertIdentity& b) {
                         return a.display_name < b.display_name;
                     });
    return identities;
}

std::string NameText(const X509_NAME* name) {
    platform::crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    // A BIO or print failure gives an empty string.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameTextFlags) < 0)
        return {};
    char* data = nullptr;
    // The memory BIO's data has no terminator, so the string is built from the returned length.
    long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::optional<Certificate> FindCertBySubjectText(const std::string& name_text, std::time_t now) {
    const size_t equals = name_text.rfind('=');
    const std::u16string search = platform::Utf8ToUtf16(
        equals == std::string::npos ? name_text : name_text.substr(equals + 1));
    for (std::u16string_view store_name : platform::crypt::kSearchStoreNames) {
        for (platform::crypt::StoreLocation location : platform::crypt::kSearchLocations) {
            auto store = platform::crypt::CertStore::OpenSystem(
                store_name, location, platform::crypt::StoreOpen::kReadOnlyExisting);
            if (!store)
                continue;
            for (const Certificate& cert : store->FindBySubjectString(search)) {
                // The store lookup is only a coarse filter, so each candidate's whole printed
                // subject must equal `name_text`.
                if (NameText(X509_get_subject_name(cert.x509())) != name_text)
                    continue;
                if (cert.CompareTimeValidity(now) == 0)
                    return cert;
                // The first exact match that is not valid at `now` ends this store, and the search
                // goes on with the next location.
                break;  // only the first match of a store counts
            }
        }
    }
    return std::nullopt;
}

}  // namespace common
