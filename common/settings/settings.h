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
#include "common/settings/settings_editor.h"
#include "common/settings/settings_lists.h"
#include "common/settings/settings_snapshot.h"
#include "common/settings/settings_values.h"

namespace settings {

// The store of one scope's settings (a user, the system user, the machine-wide defaults): it
// loads, saves and reloads them, takes the snapshots that requests read and hands out the editor
// of its lists. One lock guards it; every getter copies under it, so no reader sees a reload half
// done.
class Settings {
  public:
    static constexpr int32_t kCurrentSettingsVersion = 3;
    static constexpr int32_t kDefaultSocketTimeout = 5000;
    static constexpr int32_t kRankAfterLast = SettingsEditor::kRankAfterLast;

    Settings();
    // Settings to edit that start from a snapshot's values, location and home folders.
    explicit Settings(const SettingsSnapshot& source);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings();

    // What a request reads: values, location and home folders; CRL entries without their state;
    // the signing certificate only while request signing is on; IRCerts shared.
    SettingsSnapshot Snapshot() const;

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

    // -- lists -------------------------------------------------------------------------------
    std::vector<CertBlob> GetTrustedVAs() const;
    std::vector<CertIdentity> GetMappedIssuers() const;
    // Every issuer with its URLs, copied under the lock.
    IRMappingList GetResponderMappings() const;
    std::vector<std::u16string> GetResponders(const CertIdentity& issuer) const;
    std::optional<CRLCacheEntry> FindCRLCacheEntry(std::u16string_view url) const;
    // Mappings, trusted VAs and CRL entries are changed through an editor, which holds the lock
    // until it goes: take it for one statement or a short block, and read nothing of this
    // object through other calls meanwhile.
    SettingsEditor Edit();

    // -- persistence ---------------------------------------------------------------------------
    // True when the values were read; on false nothing in the object changed, and the result
    // tells whether anything was stored there.
    LoadResult LoadFromLocation(std::u16string_view location);
    bool Reload();
    // *error (when given): why a save failed, kErrorBusy when another process held the lock.
    bool SaveToArchive(ArchiveWriter& writer, std::u16string_view location,
                       platform::ErrorCode* error = nullptr) const;
    bool SaveToLocation(std::u16string_view location, platform::ErrorCode* error = nullptr) const;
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
    // Both run under the lock.
    bool SaveWhileLocked(ArchiveWriter& writer, std::u16string_view location) const;
    void WriteValues(ArchiveWriter& writer, std::u16string_view location) const;
    void SetHomeFolders(std::u16string log_dir, std::u16string crl_dir);

    mutable std::mutex mutex_;
    SettingsValues values_;
    int32_t settings_version_ = kCurrentSettingsVersion;
    std::u16string location_;
    std::u16string home_log_dir_;
    std::u16string home_crl_dir_;
    bool is_default_ = true;
};

}  // namespace settings
