#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cert_identity.h"
#include "common/settings/archive.h"
#include "common/settings/load_result.h"
#include "common/settings/settings_lists.h"

namespace settings {

// Every value of one settings scope: its defaults are those of a new object.
struct SettingsValues {
    int32_t UpdateVersion = 0;
    bool UseUserHomeForLogging = true;
    bool EnableAgent = true;
    std::u16string DefaultResponderURL;
    bool EnableDefaultResponder = false;
    bool EnableAIA = true;
    uint32_t UntrustedBehavior = 0;
    bool EnableNotifyGood = false;
    bool EnableNotifyRevoked = true;
    bool EnableNotifyUnknown = false;
    bool EnableNotifyError = true;
    bool EnableRequestSigning = false;
    uint32_t LoggingDebug = 0;
    uint32_t LoggingError = 1;
    uint32_t LoggingUnknown = 1;
    uint32_t LoggingRevoked = 1;
    uint32_t LoggingGood = 0;
    uint32_t LoggingFullBody = 0;
    uint32_t MaxCacheLife = 60;
    uint32_t MaxResponderSkew = 10;
    bool EnableNonce = false;
    std::u16string LoggingDir;
    bool UseProxy = false;
    std::u16string ProxyHost;
    uint32_t ProxyPort = 0;
    std::u16string ProxyName;
    std::u16string ProxyPassword;
    bool EnableCache = true;
    uint32_t MaxLogSize = 500;
    bool TreatUnknownAsError = true;
    bool EnablePackedCRL = true;
    uint32_t AlertSpeed = 75;
    uint32_t AlertDuration = 3;
    bool EnableCRLCaching = false;
    bool UseUserHomeForCRLs = true;
    std::u16string CRLCacheDir;
    std::optional<CertIdentity> SigningCert;
    std::vector<CertBlob> TrustedVAs;
    IRMappingList IRMappings;
    CRLCacheEntryMap CRLCacheEntries;
    int32_t SocketTimeout = 5000;
    bool EnableNotifySelfSigned = false;
    IRCertStorePtr IRCerts = std::make_shared<IRCertStore>();

    // The protected form of ProxyPassword as it was read, kept so that a program that cannot
    // unprotect it writes it back unchanged rather than losing it.
    std::u16string StoredProxyPassword;
};

// The settings of one scope (a user, the system user, the machine-wide defaults), guarded by one
// recursive lock. Every getter copies under that lock, so no reader sees a reload half done.
class Settings {
  public:
    static constexpr int32_t kCurrentSettingsVersion = 3;
    static constexpr int32_t kDefaultSocketTimeout = 5000;
    // Responder ranks are 1-based; this one stands for the place after the last responder.
    static constexpr int32_t kRankAfterLast = -1;

    Settings();
    // The per-request snapshot: values, location and home folders; CRL entries without their
    // state; the signing certificate only while request signing is on; IRCerts shared.
    Settings(const Settings& source);
    Settings& operator=(const Settings&) = delete;
    ~Settings();

    // -- values --------------------------------------------------------------------------------
    int32_t GetUpdateVersion() const;
    void SetUpdateVersion(int32_t value);
    bool GetUseUserHomeForLogging() const;
    void SetUseUserHomeForLogging(bool value);
    bool GetEnableAgent() const;
    void SetEnableAgent(bool value);
    std::u16string DefaultResponderURL() const;
    void SetDefaultResponderURL(std::u16string_view value);
    bool GetEnableDefaultResponder() const;
    void SetEnableDefaultResponder(bool value);
    bool GetEnableAIA() const;
    void SetEnableAIA(bool value);
    uint32_t GetUntrustedBehavior() const;
    void SetUntrustedBehavior(uint32_t value);
    bool GetEnableNotifyGood() const;
    void SetEnableNotifyGood(bool value);
    bool GetEnableNotifyRevoked() const;
    void SetEnableNotifyRevoked(bool value);
    bool GetEnableNotifyUnknown() const;
    void SetEnableNotifyUnknown(bool value);
    bool GetEnableNotifyError() const;
    void SetEnableNotifyError(bool value);
    bool GetEnableNotifySelfSigned() const;
    void SetEnableNotifySelfSigned(bool value);
    bool GetEnableRequestSigning() const;
    void SetEnableRequestSigning(bool value);
    // False when no signing certificate is set.
    bool GetSigningCert(CertIdentity* out) const;
    // Replaces the signing certificate; none removes it.
    void SetSigningCert(const std::optional<CertIdentity>& identity);
    uint32_t GetLoggingDebug() const;
    void SetLoggingDebug(uint32_t value);
    uint32_t GetLoggingError() const;
    void SetLoggingError(uint32_t value);
    uint32_t GetLoggingUnknown() const;
    void SetLoggingUnknown(uint32_t value);
    uint32_t GetLoggingRevoked() const;
    void SetLoggingRevoked(uint32_t value);
    uint32_t GetLoggingGood() const;
    void SetLoggingGood(uint32_t value);
    uint32_t GetLoggingFullBody() const;
    void SetLoggingFullBody(uint32_t value);
    uint32_t GetMaxCacheLife() const;
    void SetMaxCacheLife(uint32_t value);
    uint32_t GetMaxResponderSkew() const;
    void SetMaxResponderSkew(uint32_t value);
    bool GetEnableNonce() const;
    void SetEnableNonce(bool value);
    int32_t GetSocketTimeout() const;
    void SetSocketTimeout(int32_t value);
    std::u16string LoggingDir() const;
    void SetLoggingDir(std::u16string_view value);
    bool GetUseProxy() const;
    void SetUseProxy(bool value);
    std::u16string ProxyHost() const;
    void SetProxyHost(std::u16string_view value);
    uint32_t GetProxyPort() const;
    void SetProxyPort(uint32_t value);
    std::u16string ProxyName() const;
    void SetProxyName(std::u16string_view value);
    std::u16string ProxyPassword() const;
    void SetProxyPassword(std::u16string_view value);
    bool GetEnableCache() const;
    void SetEnableCache(bool value);
    uint32_t GetMaxLogSize() const;
    void SetMaxLogSize(uint32_t value);
    bool GetTreatUnknownAsError() const;
    void SetTreatUnknownAsError(bool value);
    bool GetEnablePackedCRL() const;
    void SetEnablePackedCRL(bool value);
    uint32_t GetAlertSpeed() const;
    void SetAlertSpeed(uint32_t value);
    uint32_t GetAlertDuration() const;
    void SetAlertDuration(uint32_t value);
    bool GetEnableCRLCaching() const;
    void SetEnableCRLCaching(bool value);
    bool GetUseUserHomeForCRLs() const;
    void SetUseUserHomeForCRLs(bool value);
    std::u16string CRLCacheDir() const;
    void SetCRLCacheDir(std::u16string_view value);
    std::u16string HomeCRLDir() const;
    std::u16string HomeLogDir() const;
    // The home Logs folder when UseUserHomeForLogging is set, else LoggingDir.
    std::u16string LogDirectory() const;
    // The home CRLs folder when UseUserHomeForCRLs is set, else CRLCacheDir.
    std::u16string CRLDirectory() const;
    // The store itself (shared with snapshots), not a copy.
    IRCertStorePtr GetIRCerts() const;
    std::u16string GetLocation() const;
    void SetLocation(std::u16string_view location);
    int32_t GetSettingsVersion() const;
    bool IsDefault() const;
    void SetIsDefault(bool value);
    // Every value at once, copied under the lock.
    SettingsValues Values() const;

    // -- trusted VAs ---------------------------------------------------------------------------
    std::vector<CertBlob> GetTrustedVAs() const;
    // Appends a copy unless a byte-equal entry is there.
    void AddTrustedVA(const CertBlob& cert);
    bool RemoveTrustedVA(uint32_t index);

    // -- issuer-responder mappings -------------------------------------------------------------
    std::vector<CertIdentity> GetMappedIssuers() const;
    // Every issuer with its URLs, copied under the lock.
    IRMappingList GetResponderMappings() const;
    std::vector<std::u16string> GetResponders(const CertIdentity& issuer) const;
    // Appends the URL (creating the issuer's entry); true also when it was mapped already.
    bool AddResponder(const CertIdentity& issuer, std::u16string_view url);
    // The editing operations below take only URLs that IsResponderURL accepts.
    // Inserts at a 1-based rank (kRankAfterLast appends); false for a rank outside 1..count+1,
    // or a URL the issuer has already.
    bool InsertResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url);
    // Replaces the URL at a 1-based rank; false out of range or when the URL is mapped at another
    // rank.
    bool ReplaceResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url);
    // Replaces the URL at a rank within the list; inserts at kRankAfterLast or the rank just
    // past the last one (1 for an issuer without URLs).
    bool PlaceResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url);
    // PlaceResponder for the issuer that `issuer_der` encodes (named with `store_name`), which
    // joins IRCerts so that requests can find that issuer; false when the bytes are not one
    // certificate or the URL is not placed.
    bool PlaceResponderForCertificate(const CertBlob& issuer_der, std::u16string_view store_name,
                                      int32_t rank, std::u16string_view url);
    bool SwapResponders(const CertIdentity& issuer, int32_t rank_a, int32_t rank_b);
    // Removes the URL at a 1-based rank; an issuer left without URLs goes too.
    bool RemoveResponder(const CertIdentity& issuer, int32_t rank);
    bool RemoveIssuerMapping(const CertIdentity& issuer);

    // -- CRL cache entries ---------------------------------------------------------------------
    std::optional<CRLCacheEntry> FindCRLCacheEntry(std::u16string_view url) const;
    // Sets the period of an existing entry or creates one; nothing for an empty URL.
    void SetCRLCacheEntry(std::u16string_view url, uint32_t period);
    // The update thread's record of a download; false when the URL has no entry.
    bool UpdateCRLCacheEntryState(std::u16string_view url, uint32_t last_update,
                                  std::u16string_view current_file);
    bool RemoveCRLCacheEntry(std::u16string_view url);

    // -- persistence ---------------------------------------------------------------------------
    // True when the values were read; on false nothing in the object changed, and the result
    // tells whether anything was stored there.
    LoadResult LoadFromLocation(std::u16string_view location);
    bool Reload();
    bool SaveToArchive(ArchiveWriter& writer, std::u16string_view location) const;
    bool SaveToLocation(std::u16string_view location) const;
    // Saves to the own location, then raises the current user's refresh events.
    bool Save() const;
    // Reads one archive into `values` by its settings version; false when the version is not
    // one this system reads or the archive is incomplete. Exposed for the file reader's fuzzer;
    // `Settings` itself loads through LoadFromLocation.
    static bool ReadValues(ArchiveReader& reader, int32_t version, SettingsValues& values);
    // True when the location names a registry key ("HK" prefix).
    static bool IsRegistryLocation(std::u16string_view location);

    // Derives the home Logs and CRLs folders of a user from the profile folder (the home):
    // ".local/share/Tallowmere/Stellwick/Logs" and ".../CRLs" below it. They are created as the
    // profile's owner, without following symbolic links; an empty profile or a failure leaves
    // the folder texts empty.
    void SetProfileDirectory(const std::filesystem::path& profile);
    // The same for the machine scopes: "Tallowmere/Stellwick/Logs" and ".../CRLs" below the
    // common application-data folder.
    void SetMachineHomeFolders();

    // One-shot reload request at a registry location: true (and the request cleared) when set.
    bool ConsumeReloadRequest() const;

  private:
    template <class T>
    T Get(T SettingsValues::*field) const {
        std::lock_guard lock(mutex_);
        return values_.*field;
    }
    template <class T>
    void Set(T SettingsValues::*field, T value) {
        std::lock_guard lock(mutex_);
        values_.*field = std::move(value);
    }
    bool SaveWhileLocked(ArchiveWriter& writer, std::u16string_view location) const;
    void WriteValues(ArchiveWriter& writer, std::u16string_view location) const;
    void SetHomeFolders(std::u16string log_dir, std::u16string crl_dir);

    mutable std::recursive_mutex mutex_;
    SettingsValues values_;
    int32_t settings_version_ = kCurrentSettingsVersion;
    std::u16string location_;
    std::u16string home_log_dir_;
    std::u16string home_crl_dir_;
    bool is_default_ = true;
};

// An http or https URL (scheme in any case) with something after "://".
bool IsResponderURL(std::u16string_view url);

}  // namespace settings
