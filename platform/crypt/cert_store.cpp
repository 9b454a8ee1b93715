/*
 * Keeps certificate stores as lists of certificates in memory, optionally backed by a folder of
 * certificate files or by a single file. Named system stores map to a per-machine or per-user
 * folder, and the machine Root and AuthRoot stores also read the system's PEM trust bundle. A
 * folder is read once, when the store is opened. Add appends to memory and, for folder stores,
 * first writes the DER to a file named by its thumbprint. All reads and writes of a store's State
 * go through its mutex. IsIssuerOf matches certificates by subject name and authority key
 * identifier.
 */
#include "platform/crypt/cert_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/crypt/name_string.h"
#include "platform/files/file_read.h"
#include "platform/files/file_replacement.h"
#include "platform/files/folders_below.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/text.h"

namespace platform::crypt {
namespace {

// Names are matched to these without regard to case, so "root" and "ROOT" both open the folder
// spelled Root.
constexpr std::u16string_view kWellKnownStores[] = {
    u"Root",           u"AuthRoot",         u"CA",  u"My",         u"Trust",
    u"TrustedPeople",  u"TrustedPublisher", u"SPC", u"Disallowed", u"AddressBook",
    u"TrustedDevices", u"Remote Desktop",
};
constexpr size_t kMaxStoreNameLength = 64;
constexpr std::string_view kCertificateExtension = ".cer";
constexpr std::string_view kKeyExtension = ".key";
constexpr std::string_view kTrustBundle = "/etc/ssl/certs/ca-certificates.crt";
// Machine store folders can be read by everyone, while user store folders are private to their
// owner.
constexpr mode_t kMachineFolderMode = 0755;
constexpr mode_t kUserFolderMode = 0700;
constexpr mode_t kCertificateFileMode = 0644;

// The store's folder name: the usual spelling of a known store, else the name itself when it is
// a plain file name of letters, digits, spaces, '-', '_' and '.'.
std::optional<std::string> FolderName(std::u16string_view name) {
    for (auto known : kWellKnownStores) {
        if (EqualsIgnoreCase(known, name))
            return Utf16ToUtf8(known);
    }
    // A leading '.' is refused so that names such as "." and ".." cannot leave the store folder.
    // Dots later in a name are allowed, as in "my.store".
    if (name.empty() || name.size() > kMaxStoreNameLength || name.front() == u'.')
        return std::nullopt;
    for (char16_t c : name) {
        bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                     (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' || c == u'_' || c == u'.';
        if (!plain)
            return std::nullopt;
    }
    return Utf16ToUtf8(name);
}

bool ReadsTrustBundle(std::u16string_view name, StoreLocation location) {
    // Only the machine Root and AuthRoot stores draw on the trust bundle, and user stores never
    // do.
    return location == StoreLocation::kLocalMachine &&
           (EqualsIgnoreCase(name, u"Root") || EqualsIgnoreCase(name, u"AuthRoot"));
}

// Each byte becomes two uppercase hex digits, so {0x0A, 0xFF} gives "0AFF". It is used for
// certificate file names.
std::string HexUpper(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Every certificate of a PEM text, in order; stops at the first block that is not one.
std::vector<Certificate> CertificatesFromPem(std::string_view pem,
                                             const std::filesystem::path& origin) {
    std::vector<Certificate> out;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return out;
    // Reading stops at kMaxStoreCertificates or at the first failed PEM read. The error that ends
    // the loop is cleared below so it does not stay on OpenSSL's queue.
    while (out.size() < kMaxStoreCertificates) {
        X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!x509)
            break;
        auto cert = Certificate::FromX509(x509.get());
        if (cert) {
            // Parsing the DER again attaches the origin file to each certificate.
            auto with_origin = Certificate::FromDer(cert->der(), origin);
            out.push_back(*with_origin);
        }
    }
    ERR_clear_error();
    return out;
}

bool IsPem(std::string_view bytes) {
    return bytes.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos;
}

// The certificates of a file's bytes: PEM ones, or exactly one DER certificate.
Result<std::vector<Certificate>> CertificatesOfFile(std::string_view bytes,
                                                    const std::filesystem::path& file) {
    // A file counts as PEM if the marker appears anywhere in it. A PEM file with no readable
    // certificate fails as an ASN.1 error and is not retried as DER.
    if (IsPem(bytes)) {
        auto found = CertificatesFromPem(bytes, file);
        if (found.empty())
            return Result<std::vector<Certificate>>::Fail(kCryptEAsn1Error);
        return found;
    }
    auto cert = Certificate::FromDer(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), file);
    if (!cert)
        return Result<std::vector<Certificate>>::Fail(cert.error());
    return std::vector<Certificate>{*cert};
}

}  // namespace

struct CertStore::State {
    mutable std::mutex mutex;
    std::vector<Certificate> certs;
    std::vector<StoreProblem> problems;
    std::filesystem::path folder;  // empty for a memory store
    mode_t folder_mode = kMachineFolderMode;
    // False for stores opened read-only. Add consults it only for folder stores.
    bool writable = true;

    // Reads the folder's certificate files in name order; anything else is a problem.
    void LoadFolder() {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // An error while listing the folder ends the scan without reporting a problem, and files
        // collected up to that point are still loaded.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            // .key files sit beside the certificates and are never parsed as certificates.
            if (it->path().extension() == kKeyExtension)
                continue;
            files.push_back(it->path());
        }
        // Sorting fixes the load order, whatever order the directory listing returns.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            if (certs.size() >= kMaxStoreCertificates)
                break;
            auto bytes = ReadSmallFile(file, kMaxCertificateSize);
            if (!bytes) {
                problems.push_back({file, bytes.error()});
                continue;
            }
            auto found = CertificatesOfFile(*bytes, file);
            if (!found) {
                problems.push_back({file, found.error()});
                continue;
            }
            for (auto& cert : *found)
                certs.push_back(std::move(cert));
        }
    }

    // A missing or unreadable bundle is ignored and leaves only the folder's certificates. Bundle
    // certificates carry no origin file.
    void LoadTrustBundle() {
        auto bytes = ReadSmallFile(TrustBundleFile(), kMaxTrustBundleSize);
        if (!bytes)
            return;
        for (auto& cert : CertificatesFromPem(*bytes, {})) {
            if (certs.size() >= kMaxStoreCertificates)
                break;
            certs.push_back(std::move(cert));
        }
    }
};

std::filesystem::path TrustBundleFile() {
    return UnderRoot(kTrustBundle);
}

// A memory store has an empty folder, so Add only appends to it.
CertStore CertStore::Memory() {
    return CertStore(std::make_shared<State>());
}

// The store is a snapshot of the file and has no folder, so later calls to Add stay in memory.
Result<CertStore> CertStore::OpenFile(const std::filesystem::path& file) {
    auto bytes = ReadSmallFile(file, kMaxStoreFileSize);
    if (!bytes)
        return Result<CertStore>::Fail(bytes.error());
    auto found = CertificatesOfFile(*bytes, file);
    if (!found)
        return Result<CertStore>::Fail(found.error());
    auto state = std::make_shared<State>();
    state->certs = std::move(*found);
    return CertStore(std::move(state));
}

// Returns nullopt for a name that FolderName refuses, an unknown location, or a user with no
// application data folder.
std::optional<std::filesystem::path> CertStore::SystemStoreFolder(std::u16string_view name,
                                                                  StoreLocation location) {
    auto folder_name = FolderName(name);
    if (!folder_name)
        return std::nullopt;
    switch (location) {
        case StoreLocation::kLocalMachine:
            return MachineConfigDir() / "certstores" / *folder_name;
        case StoreLocation::kCurrentUser: {
            auto app_data = UserAppData(ThreadEffectiveUid());
            if (!app_data)
                return std::nullopt;
            return *app_data / "Tallowmere" / "Stellwick" / "certstores" / *folder_name;
        }
        default:
            return std::nullopt;
    }
}

Result<CertStore> CertStore::OpenSystem(std::u16string_view name, StoreLocation location,
                                        StoreOpen mode) {
    // The name is checked separately because a nullopt from SystemStoreFolder does not say whether
    // the name or the location failed.
    if (!FolderName(name))
        return Result<CertStore>::Fail(kErrorInvalidParameter);
    auto folder = SystemStoreFolder(name, location);
    bool bundle = ReadsTrustBundle(name, location);
    std::error_code ec;
    bool folder_exists = folder && std::filesystem::is_directory(*folder, ec);
    bool bundle_exists = bundle && std::filesystem::exists(TrustBundleFile(), ec);
    // A kReadOnlyExisting open needs the folder or the bundle to exist. A kReadWrite open needs
    // only a resolvable folder, which Add creates on its first write.
    if (mode == StoreOpen::kReadOnlyExisting && !folder_exists && !bundle_exists)
        return Result<CertStore>::Fail(kErrorFileNotFound);
    if (mode == StoreOpen::kReadWrite && !folder)
        return Result<CertStore>::Fail(kErrorFileNotFound);

    auto state = std::make_shared<State>();
    state->writable = mode == StoreOpen::kReadWrite;
    if (folder) {
        state->folder = *folder;
        state->folder_mode =
            location == StoreLocation::kCurrentUser ? kUserFolderMode : kMachineFolderMode;
    }
    if (folder_exists)
        state->LoadFolder();
    // Bundle certificates load after the folder's, so the folder's come first and get first claim
    // on the cap.
    if (bundle)
        state->LoadTrustBundle();
    return CertStore(std::move(state));
}

std::vector<Certificate> CertStore::Certificates() const {
    std::lock_guard lock(state_->mutex);
    return state_->certs;
}

std::vector<StoreProblem> CertStore::Problems() const {
    std::lock_guard lock(state_->mutex);
    return state_->problems;
}

// Matching ignores case for ASCII letters only. Both sides are upper-cased and the text may appear
// anywhere in the subject's simple name string, so "ca" matches "Test CA".
std::vector<Certificate> CertStore::FindBySubjectString(std::u16string_view text) const {
    std::u16string wanted = AsciiUpper(text);
    std::vector<Certificate> out;
    // Certificates() returns a copy, so the mutex is not held while matching.
    for (const auto& cert : Certificates()) {
        std::u16string subject = AsciiUpper(SimpleNameString(X509_get_subject_name(cert.x509())));
        if (subject.find(wanted) != std::u16string::npos)
            out.push_back(cert);
    }
    return out;
}

// Returns the first certificate in store order that IsIssuerOf accepts.
std::optional<Certificate> CertStore::FindIssuerOf(const Certificate& subject) const {
    for (const auto& cert : Certificates()) {
        if (IsIssuerOf(cert, subject))
            return cert;
    }
    return std::nullopt;
}

// A certificate already present is returned as stored, without writing anything. The cap and then
// writability are checked only for new certificates.
Result<Certificate> CertStore::Add(const Certificate& cert) {
    std::lock_guard lock(state_->mutex);
    for (const auto& existing : state_->certs) {
        if (existing.SameAs(cert))
            return existing;
    }
    if (state_->certs.size() >= kMaxStoreCertificates)
        return Result<Certificate>::Fail(kErrorNotEnoughMemory);
    if (state_->folder.empty()) {
        state_->certs.push_back(cert);
        return cert;
    }
    if (!state_->writable)
        return Result<Certificate>::Fail(kErrorAccessDenied);
    // Missing folders are created on the first write, with the store's folder mode.
    ErrorCode error = CreateFolders(state_->folder, state_->folder_mode);
    if (error != kErrorSuccess)
        return Result<Certificate>::Fail(error);
    std::filesystem::path file =
        state_->folder / (HexUpper(cert.Thumbprint()) + std::string(kCertificateExtension));
    const Bytes& der = cert.der();
    error = WriteFileReplacing(
        file, std::string_view(reinterpret_cast<const char*>(der.data()), der.size()),
        kCertificateFileMode);
    if (error != kErrorSuccess)
        return Result<Certificate>::Fail(error);
    // The certificate is parsed again so the one returned carries the file it was written to.
    auto stored = Certificate::FromDer(der, file);
    if (!stored)
        return stored;
    state_->certs.push_back(*stored);
    return stored;
}

namespace {

// The key identifier CryptoAPI gives a key without a subject key identifier extension: the
// SHA-1 of the key bits.
Bytes KeyIdentifier(const Certificate& cert) {
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(const_cast<X509*>(cert.x509()));
    if (ski != nullptr) {
        const unsigned char* p = ASN1_STRING_get0_data(ski);
        return Bytes(p, p + ASN1_STRING_length(ski));
    }
    Bytes bits = cert.PublicKeyBits();
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(bits.data(), bits.size(), out.data());
    return out;
}

// Accepts when the AKID serial equals the candidate's serial and one of its directory names equals
// the candidate's own issuer name. Together these name the certificate that holds the issuing key.
bool NamesIssuerAndSerial(const AUTHORITY_KEYID& akid, const Certificate& issuer) {
    if (ASN1_INTEGER_cmp(akid.serial, X509_get0_serialNumber(issuer.x509())) != 0)
        return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(akid.issuer); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(akid.issuer, i);
        if (name->type == GEN_DIRNAME &&
            X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(issuer.x509())) == 0)
            return true;
    }
    return false;
}

}  // namespace

// The issuer's subject and the subject's issuer must first match byte for byte as DER. An AKID key
// ID must then equal the issuer's key identifier; otherwise an AKID issuer name and serial must
// both match. An AKID with neither form accepts the name match alone.
bool IsIssuerOf(const Certificate& issuer, const Certificate& subject) {
    if (issuer.SubjectDer() != subject.IssuerDer())
        return false;
    int critical = 0;
    std::unique_ptr<AUTHORITY_KEYID, OpensslDeleter<AUTHORITY_KEYID_free>> akid(
        static_cast<AUTHORITY_KEYID*>(
            X509_get_ext_d2i(subject.x509(), NID_authority_key_identifier, &critical, nullptr)));
    if (!akid)
        return critical == -1;  // absent; a malformed or repeated extension names nobody
    if (akid->keyid != nullptr) {
        const unsigned char* p = ASN1_STRING_get0_data(akid->keyid);
        // This is compared with the issuer's subject key identifier when it has one, otherwise
        // with the SHA-1 of its key bits.
        return Bytes(p, p + ASN1_STRING_length(akid->keyid)) == KeyIdentifier(issuer);
    }
    if (akid->issuer != nullptr && akid->serial != nullptr)
        return NamesIssuerAndSerial(*akid, issuer);
    return true;
}

}  // namespace platform::crypt
