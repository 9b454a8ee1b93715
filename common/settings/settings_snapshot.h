#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/cert_identity.h"
#include "common/settings/settings_lists.h"
#include "common/settings/settings_values.h"

namespace settings {

// The settings a request reads, fixed when they were taken from their store: nothing changes
// them afterwards, so readers on any thread need no lock. Copies share IRCerts, which a request
// may add an issuer to for the requests after it.
class SettingsSnapshot {
  public:
    // The defaults, from no location.
    SettingsSnapshot() = default;
    SettingsSnapshot(SettingsValues values, std::u16string location, std::u16string home_log_dir,
                     std::u16string home_crl_dir, bool is_default);

    // clang-format off
    int32_t GetUpdateVersion() const { return values_.UpdateVersion; }
    bool GetUseUserHomeForLogging() const { return values_.UseUserHomeForLogging; }
    bool GetEnableAgent() const { return values_.EnableAgent; }
    const std::u16string& DefaultResponderURL() const { return values_.DefaultResponderURL; }
    bool GetEnableDefaultResponder() const { return values_.EnableDefaultResponder; }
    bool GetEnableAIA() const { return values_.EnableAIA; }
    uint32_t GetUntrustedBehavior() const { return values_.UntrustedBehavior; }
    bool GetEnableNotifyGood() const { return values_.EnableNotifyGood; }
    bool GetEnableNotifyRevoked() const { return values_.EnableNotifyRevoked; }
    bool GetEnableNotifyUnknown() const { return values_.EnableNotifyUnknown; }
    bool GetEnableNotifyError() const { return values_.EnableNotifyError; }
    bool GetEnableNotifySelfSigned() const { return values_.EnableNotifySelfSigned; }
    bool GetEnableRequestSigning() const { return values_.EnableRequestSigning; }
    uint32_t GetLoggingDebug() const { return values_.LoggingDebug; }
    uint32_t GetLoggingError() const { return values_.LoggingError; }
    uint32_t GetLoggingUnknown() const { return values_.LoggingUnknown; }
    uint32_t GetLoggingRevoked() const { return values_.LoggingRevoked; }
    uint32_t GetLoggingGood() const { return values_.LoggingGood; }
    uint32_t GetLoggingFullBody() const { return values_.LoggingFullBody; }
    uint32_t GetMaxCacheLife() const { return values_.MaxCacheLife; }
    uint32_t GetMaxResponderSkew() const { return values_.MaxResponderSkew; }
    bool GetEnableNonce() const { return values_.EnableNonce; }
    int32_t GetSocketTimeout() const { return values_.SocketTimeout; }
    const std::u16string& LoggingDir() const { return values_.LoggingDir; }
    bool GetUseProxy() const { return values_.UseProxy; }
    const std::u16string& ProxyHost() const { return values_.ProxyHost; }
    uint32_t GetProxyPort() const { return values_.ProxyPort; }
    const std::u16string& ProxyName() const { return values_.ProxyName; }
    const std::u16string& ProxyPassword() const { return values_.ProxyPassword; }
    bool GetEnableCache() const { return values_.EnableCache; }
    uint32_t GetMaxLogSize() const { return values_.MaxLogSize; }
    bool GetTreatUnknownAsError() const { return values_.TreatUnknownAsError; }
    bool GetEnablePackedCRL() const { return values_.EnablePackedCRL; }
    uint32_t GetAlertSpeed() const { return values_.AlertSpeed; }
    uint32_t GetAlertDuration() const { return values_.AlertDuration; }
    bool GetEnableCRLCaching() const { return values_.EnableCRLCaching; }
    bool GetUseUserHomeForCRLs() const { return values_.UseUserHomeForCRLs; }
    const std::u16string& CRLCacheDir() const { return values_.CRLCacheDir; }
    const std::vector<CertBlob>& GetTrustedVAs() const { return values_.TrustedVAs; }
    const IRMappingList& GetResponderMappings() const { return values_.IRMappings; }
    const CRLCacheEntryMap& GetCRLCacheEntries() const { return values_.CRLCacheEntries; }
    // The store itself, shared with the settings it was taken from.
    const IRCertStorePtr& GetIRCerts() const { return values_.IRCerts; }
    const SettingsValues& Values() const { return values_; }
    const std::u16string& GetLocation() const { return location_; }
    const std::u16string& HomeLogDir() const { return home_log_dir_; }
    const std::u16string& HomeCRLDir() const { return home_crl_dir_; }
    bool IsDefault() const { return is_default_; }
    // clang-format on

    // False when no signing certificate is set.
    bool GetSigningCert(CertIdentity* out) const;
    // The home Logs folder when UseUserHomeForLogging is set, else LoggingDir.
    const std::u16string& LogDirectory() const;
    // The home CRLs folder when UseUserHomeForCRLs is set, else CRLCacheDir.
    const std::u16string& CRLDirectory() const;
    std::vector<CertIdentity> GetMappedIssuers() const;
    // The URLs of one issuer in the order they are asked; none for an issuer not mapped.
    std::vector<std::u16string> GetResponders(const CertIdentity& issuer) const;

  private:
    SettingsValues values_;
    std::u16string location_;
    std::u16string home_log_dir_;
    std::u16string home_crl_dir_;
    bool is_default_ = true;
};

}  // namespace settings
