#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt/certificate.h"

namespace platform::crypt {

// The system-store locations, in the order the store searches try them. Only the local machine
// and the current user have folders here; the others exist on Linux but hold nothing.
enum class StoreLocation {
    kLocalMachineGroupPolicy,
    kLocalMachine,
    kCurrentUserGroupPolicy,
    kCurrentUser,
    kCurrentService,
    kServices,
    kUsers,
    kLocalMachineEnterprise,
};
inline constexpr std::array<StoreLocation, 8> kSearchLocations = {
    StoreLocation::kLocalMachineGroupPolicy,
    StoreLocation::kLocalMachine,
    StoreLocation::kCurrentUserGroupPolicy,
    StoreLocation::kCurrentUser,
    StoreLocation::kCurrentService,
    StoreLocation::kServices,
    StoreLocation::kUsers,
    StoreLocation::kLocalMachineEnterprise,
};
// The system stores searched for issuers and identities, in search order.
inline constexpr std::array<std::u16string_view, 8> kSearchStoreNames = {
    u"Root", u"AuthRoot", u"Trust", u"TrustedPeople", u"TrustedPublisher", u"SPC", u"CA", u"My",
};

// Limits on what a store reads from disk.
inline constexpr size_t kMaxStoreCertificates = 100000;
inline constexpr size_t kMaxTrustBundleSize = 16 * 1024 * 1024;
inline constexpr size_t kMaxStoreFileSize = 16 * 1024 * 1024;

enum class StoreOpen {
    kReadOnlyExisting,  // CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG
    kReadWrite,         // creates the store's folder on the first add
};

// A file of a store folder that was skipped, and why.
struct StoreProblem {
    std::filesystem::path file;
    ErrorCode error;
};

// A certificate store: a memory store, or a system store backed by a folder of DER files named
// by thumbprint ("<SHA-1 hex>.cer", private keys beside them as "<SHA-1 hex>.key"). Copies of a
// store object are handles to the same store. Certificates enumerate in a stable order: the
// folder's files by name, then the system trust bundle ("Root" and "AuthRoot" of the machine).
class CertStore {
  public:
    static CertStore Memory();
    // A memory store holding the certificates of a file (PEM certificates, or one DER
    // certificate); what is added later stays in memory. Fails with the file's read error (2 when
    // it is missing) or CRYPT_E_ASN1_ERROR when it holds no certificate.
    static Result<CertStore> OpenFile(const std::filesystem::path& file);
    // Fails with 2 when the store does not exist and kReadOnlyExisting was asked, and with 87
    // for a name that cannot be a store's. The current user is the calling thread's effective
    // user; the folder is read with that user's rights.
    static Result<CertStore> OpenSystem(std::u16string_view name, StoreLocation location,
                                        StoreOpen mode);
    // The folder of a system store; none for locations without one.
    static std::optional<std::filesystem::path> SystemStoreFolder(std::u16string_view name,
                                                                  StoreLocation location);

    std::vector<Certificate> Certificates() const;
    // Files of the folder that were not certificates.
    std::vector<StoreProblem> Problems() const;

    // CERT_FIND_SUBJECT_STR: certificates whose simple subject string contains `text`, ignoring
    // case, in store order.
    std::vector<Certificate> FindBySubjectString(std::u16string_view text) const;
    // CERT_FIND_ISSUER_OF: the first certificate that issued `subject`.
    std::optional<Certificate> FindIssuerOf(const Certificate& subject) const;

    // CERT_STORE_ADD_USE_EXISTING: an equal certificate already present is returned instead;
    // otherwise it is added (and written to the folder of a writable system store).
    Result<Certificate> Add(const Certificate& cert);

  private:
    struct State;
    explicit CertStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The system trust bundle that the machine's "Root" and "AuthRoot" stores also read.
std::filesystem::path TrustBundleFile();

// True when `issuer`'s subject is `subject`'s issuer (as encoded) and, where `subject` carries an
// authority key identifier, that identifier names `issuer`'s key or issuer and serial.
bool IsIssuerOf(const Certificate& issuer, const Certificate& subject);

}  // namespace platform::crypt
