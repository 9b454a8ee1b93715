/*
 * Implements the settings store. Each scalar getter and setter locks the one mutex and copies a
 * single SettingsValues field through the member-pointer helpers Get and Set, and every text
 * setter first passes its input through Clean. Snapshot builds the view that requests read: it
 * copies the values under the lock and refills the list fields through a SettingsEditor. Edit
 * instead hands the lock itself to an editor for list changes. LogDirectory and CRLDirectory
 * choose between the home folders and the configured ones on each call.
 */
#include "common/settings/settings.h"

#include <algorithm>

#include "platform/text.h"

namespace settings {

namespace {

// Copies what platform::UpToNul keeps of the view into an owned string; setters and lookups both
// use it, so a stored text and a later lookup with the same input agree.
std::u16string Clean(std::u16string_view text) {
    return std::u16string(platform::UpToNul(text));
}

}  // namespace

Settings::Settings() = default;

// Only values, location, home folders and the default flag come from the snapshot;
// settings_version_ stays at kCurrentSettingsVersion and the mutex is a fresh one.
Settings::Settings(const SettingsSnapshot& source)
    : values_(source.Values()),
      location_(source.GetLocation()),
      home_log_dir_(source.HomeLogDir()),
      home_crl_dir_(source.HomeCRLDir()),
      is_default_(source.IsDefault()) {}

SettingsSnapshot Settings::Snapshot() const {
    // The lock covers the whole build, so the copy, the refilled lists and the signing certificate
    // all come from one state even while other threads edit or reload.
    std::lock_guard lock(mutex_);
    SettingsValues values = values_;
    // The list fields and the signing certificate are emptied so they can be refilled selectively
    // below; every other field, IRCerts included, stays as copied.
    values.TrustedVAs.clear();
    values.IRMappings.clear();
    values.CRLCacheEntries.clear();
    values.SigningCert.reset();
    // The editor here is bound to the local copy, not to values_; re-adding through its rules
    // drops empty or repeated trusted VAs, and responder URLs that are empty or belong to a
    // default CertIdentity.
    SettingsEditor taken(values);
    for (const CertBlob& cert : values_.TrustedVAs)
        taken.AddTrustedVA(cert);
    for (const auto& [issuer, urls] : values_.IRMappings)
        for (const std::u16string& url : urls)
            taken.AddResponder(issuer, url);
    // Only Period is carried over: SetCRLCacheEntry creates a fresh entry, so LastUpdate and
    // CurrentFile keep what a new CRLCacheEntry starts with, and an entry whose URL cleans to
    // empty is dropped.
    for (const auto& [url, entry] : values_.CRLCacheEntries)
        taken.SetCRLCacheEntry(url, entry.Period);
    // With request signing off, the snapshot has no signing certificate even when one is
    // configured; with it on, a missing certificate stays missing.
    if (values_.EnableRequestSigning)
        values.SigningCert = values_.SigningCert;
    return SettingsSnapshot(std::move(values), location_, home_log_dir_, home_crl_dir_,
                            is_default_);
}

SettingsEditor Settings::Edit() {
    // The unique_lock locks mutex_ here and moves into the editor, which keeps it until destroyed;
    // std::mutex is not recursive, so the same thread must not call members that lock while the
    // editor lives.
    return SettingsEditor(values_, std::unique_lock(mutex_));
}

Settings::~Settings() = default;

// clang-format off
int32_t Settings::GetUpdateVersion() const { return Get(&SettingsValues::UpdateVersion); }
// Each pair reads or writes one field under the lock: Get returns a copy, Set moves its argument
// in, and the text setters store only what Clean keeps.
void Settings::SetUpdateVersion(int32_t v) { Set(&SettingsValues::UpdateVersion, v); }
bool Settings::GetUseUserHomeForLogging() const { return Get(&SettingsValues::UseUserHomeForLogging); }
void Settings::SetUseUserHomeForLogging(bool v) { Set(&SettingsValues::UseUserHomeForLogging, v); }
bool Settings::GetEnableAgent() const { return Get(&SettingsValues::EnableAgent); }
void Settings::SetEnableAgent(bool v) { Set(&SettingsValues::EnableAgent, v); }
std::u16string Settings::DefaultResponderURL() const { return Get(&SettingsValues::DefaultResponderURL); }
void Settings::SetDefaultResponderURL(std::u16string_view v) { Set(&SettingsValues::DefaultResponderURL, Clean(v)); }
bool Settings::GetEnableDefaultResponder() const { return Get(&SettingsValues::EnableDefaultResponder); }
void Settings::SetEnableDefaultResponder(bool v) { Set(&SettingsValues::EnableDefaultResponder, v); }
bool Settings::GetEnableAIA() const { return Get(&SettingsValues::EnableAIA); }
void Settings::SetEnableAIA(bool v) { Set(&SettingsValues::EnableAIA, v); }
uint32_t Settings::GetUntrustedBehavior() const { return Get(&SettingsValues::UntrustedBehavior); }
void Settings::SetUntrustedBehavior(uint32_t v) { Set(&SettingsValues::UntrustedBehavior, v); }
bool Settings::GetEnableNotifyGood() const { return Get(&SettingsValues::EnableNotifyGood); }
void Settings::SetEnableNotifyGood(bool v) { Set(&SettingsValues::EnableNotifyGood, v); }
bool Settings::GetEnableNotifyRevoked() const { return Get(&SettingsValues::EnableNotifyRevoked); }
void Settings::SetEnableNotifyRevoked(bool v) { Set(&SettingsValues::EnableNotifyRevoked, v); }
bool Settings::GetEnableNotifyUnknown() const { return Get(&SettingsValues::EnableNotifyUnknown); }
void Settings::SetEnableNotifyUnknown(bool v) { Set(&SettingsValues::EnableNotifyUnknown, v); }
bool Settings::GetEnableNotifyError() const { return Get(&SettingsValues::EnableNotifyError); }
void Settings::SetEnableNotifyError(bool v) { Set(&SettingsValues::EnableNotifyError, v); }
bool Settings::GetEnableNotifySelfSigned() const { return Get(&SettingsValues::EnableNotifySelfSigned); }
void Settings::SetEnableNotifySelfSigned(bool v) { Set(&SettingsValues::EnableNotifySelfSigned, v); }
bool Settings::GetEnableRequestSigning() const { return Get(&SettingsValues::EnableRequestSigning); }
void Settings::SetEnableRequestSigning(bool v) { Set(&SettingsValues::EnableRequestSigning, v); }
uint32_t Settings::GetLoggingDebug() const { return Get(&SettingsValues::LoggingDebug); }
void Settings::SetLoggingDebug(uint32_t v) { Set(&SettingsValues::LoggingDebug, v); }
uint32_t Settings::GetLoggingError() const { return Get(&SettingsValues::LoggingError); }
void Settings::SetLoggingError(uint32_t v) { Set(&SettingsValues::LoggingError, v); }
uint32_t Settings::GetLoggingUnknown() const { return Get(&SettingsValues::LoggingUnknown); }
void Settings::SetLoggingUnknown(uint32_t v) { Set(&SettingsValues::LoggingUnknown, v); }
uint32_t Settings::GetLoggingRevoked() const { return Get(&SettingsValues::LoggingRevoked); }
void Settings::SetLoggingRevoked(uint32_t v) { Set(&SettingsValues::LoggingRevoked, v); }
uint32_t Settings::GetLoggingGood() const { return Get(&SettingsValues::LoggingGood); }
void Settings::SetLoggingGood(uint32_t v) { Set(&SettingsValues::LoggingGood, v); }
uint32_t Settings::GetLoggingFullBody() const { return Get(&SettingsValues::LoggingFullBody); }
void Settings::SetLoggingFullBody(uint32_t v) { Set(&SettingsValues::LoggingFullBody, v); }
uint32_t Settings::GetMaxCacheLife() const { return Get(&SettingsValues::MaxCacheLife); }
void Settings::SetMaxCacheLife(uint32_t v) { Set(&SettingsValues::MaxCacheLife, v); }
uint32_t Settings::GetMaxResponderSkew() const { return Get(&SettingsValues::MaxResponderSkew); }
void Settings::SetMaxResponderSkew(uint32_t v) { Set(&SettingsValues::MaxResponderSkew, v); }
bool Settings::GetEnableNonce() const { return Get(&SettingsValues::EnableNonce); }
void Settings::SetEnableNonce(bool v) { Set(&SettingsValues::EnableNonce, v); }
int32_t Settings::GetSocketTimeout() const { return Get(&SettingsValues::SocketTimeout); }
void Settings::SetSocketTimeout(int32_t v) { Set(&SettingsValues::SocketTimeout, v); }
std::u16string Settings::LoggingDir() const { return Get(&SettingsValues::LoggingDir); }
void Settings::SetLoggingDir(std::u16string_view v) { Set(&SettingsValues::LoggingDir, Clean(v)); }
bool Settings::GetUseProxy() const { return Get(&SettingsValues::UseProxy); }
void Settings::SetUseProxy(bool v) { Set(&SettingsValues::UseProxy, v); }
std::u16string Settings::ProxyHost() const { return Get(&SettingsValues::ProxyHost); }
void Settings::SetProxyHost(std::u16string_view v) { Set(&SettingsValues::ProxyHost, Clean(v)); }
uint32_t Settings::GetProxyPort() const { return Get(&SettingsValues::ProxyPort); }
void Settings::SetProxyPort(uint32_t v) { Set(&SettingsValues::ProxyPort, v); }
std::u16string Settings::ProxyName() const { return Get(&SettingsValues::ProxyName); }
void Settings::SetProxyName(std::u16string_view v) { Set(&SettingsValues::ProxyName, Clean(v)); }
std::u16string Settings::ProxyPassword() const { return Get(&SettingsValues::ProxyPassword); }
bool Settings::GetEnableCache() const { return Get(&SettingsValues::EnableCache); }
void Settings::SetEnableCache(bool v) { Set(&SettingsValues::EnableCache, v); }
uint32_t Settings::GetMaxLogSize() const { return Get(&SettingsValues::MaxLogSize); }
void Settings::SetMaxLogSize(uint32_t v) { Set(&SettingsValues::MaxLogSize, v); }
bool Settings::GetTreatUnknownAsError() const { return Get(&SettingsValues::TreatUnknownAsError); }
void Settings::SetTreatUnknownAsError(bool v) { Set(&SettingsValues::TreatUnknownAsError, v); }
bool Settings::GetEnablePackedCRL() const { return Get(&SettingsValues::EnablePackedCRL); }
void Settings::SetEnablePackedCRL(bool v) { Set(&SettingsValues::EnablePackedCRL, v); }
uint32_t Settings::GetAlertSpeed() const { return Get(&SettingsValues::AlertSpeed); }
void Settings::SetAlertSpeed(uint32_t v) { Set(&SettingsValues::AlertSpeed, v); }
uint32_t Settings::GetAlertDuration() const { return Get(&SettingsValues::AlertDuration); }
void Settings::SetAlertDuration(uint32_t v) { Set(&SettingsValues::AlertDuration, v); }
bool Settings::GetEnableCRLCaching() const { return Get(&SettingsValues::EnableCRLCaching); }
void Settings::SetEnableCRLCaching(bool v) { Set(&SettingsValues::EnableCRLCaching, v); }
bool Settings::GetUseUserHomeForCRLs() const { return Get(&SettingsValues::UseUserHomeForCRLs); }
void Settings::SetUseUserHomeForCRLs(bool v) { Set(&SettingsValues::UseUserHomeForCRLs, v); }
std::u16string Settings::CRLCacheDir() const { return Get(&SettingsValues::CRLCacheDir); }
void Settings::SetCRLCacheDir(std::u16string_view v) { Set(&SettingsValues::CRLCacheDir, Clean(v)); }
// clang-format on

void Settings::SetProxyPassword(std::u16string_view value) {
    // Both fields change under one lock, so a reader never sees the new password next to the
    // previously stored form; the stored form is cleared even when the new password is empty.
    std::lock_guard lock(mutex_);
    values_.ProxyPassword = Clean(value);
    values_.StoredProxyPassword.clear();
}

std::u16string Settings::HomeCRLDir() const {
    std::lock_guard lock(mutex_);
    return home_crl_dir_;
}

std::u16string Settings::HomeLogDir() const {
    std::lock_guard lock(mutex_);
    return home_log_dir_;
}

std::u16string Settings::LogDirectory() const {
    std::lock_guard lock(mutex_);
    // Decided on each call from the current flag: with UseUserHomeForLogging set and no home
    // folder derived (empty profile or failed creation), the result is empty even if LoggingDir
    // holds a path.
    return values_.UseUserHomeForLogging ? home_log_dir_ : values_.LoggingDir;
}

std::u16string Settings::CRLDirectory() const {
    std::lock_guard lock(mutex_);
    // The same choice for CRLs: with UseUserHomeForCRLs set the result is home_crl_dir_, which may
    // be empty; otherwise it is CRLCacheDir as last set.
    return values_.UseUserHomeForCRLs ? home_crl_dir_ : values_.CRLCacheDir;
}

bool Settings::GetSigningCert(CertIdentity* out) const {
    std::lock_guard lock(mutex_);
    if (!values_.SigningCert)
        return false;
    // A null out only tests whether a certificate is set; the return value is the same either way.
    if (out != nullptr)
        *out = *values_.SigningCert;
    return true;
}

void Settings::SetSigningCert(const std::optional<CertIdentity>& identity) {
    Set(&SettingsValues::SigningCert, identity);
}

IRCertStorePtr Settings::GetIRCerts() const {
    return Get(&SettingsValues::IRCerts);
}

std::u16string Settings::GetLocation() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void Settings::SetLocation(std::u16string_view location) {
    std::lock_guard lock(mutex_);
    // Cleaned like every other text before it replaces the old location.
    location_ = Clean(location);
}

int32_t Settings::GetSettingsVersion() const {
    std::lock_guard lock(mutex_);
    return settings_version_;
}

bool Settings::IsDefault() const {
    std::lock_guard lock(mutex_);
    return is_default_;
}

void Settings::SetIsDefault(bool value) {
    std::lock_guard lock(mutex_);
    is_default_ = value;
}

SettingsValues Settings::Values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// -- trusted VAs -------------------------------------------------------------------------------

std::vector<CertBlob> Settings::GetTrustedVAs() const {
    return Get(&SettingsValues::TrustedVAs);
}

// -- issuer-responder mappings -----------------------------------------------------------------

std::vector<CertIdentity> Settings::GetMappedIssuers() const {
    std::lock_guard lock(mutex_);
    return MappedIssuers(values_.IRMappings);
}

IRMappingList Settings::GetResponderMappings() const {
    std::lock_guard lock(mutex_);
    return values_.IRMappings;
}

std::vector<std::u16string> Settings::GetResponders(const CertIdentity& issuer) const {
    std::lock_guard lock(mutex_);
    return RespondersOf(values_.IRMappings, issuer);
}

// -- CRL cache entries -------------------------------------------------------------------------

std::optional<CRLCacheEntry> Settings::FindCRLCacheEntry(std::u16string_view url) const {
    std::lock_guard lock(mutex_);
    // The URL is cleaned the same way SetCRLCacheEntry cleans its key, so the same input text
    // finds the entry; the entry comes back as a copy, so later edits do not reach the caller.
    auto it = values_.CRLCacheEntries.find(Clean(url));
    if (it == values_.CRLCacheEntries.end())
        return std::nullopt;
    return it->second;
}

bool Settings::IsRegistryLocation(std::u16string_view location) {
    // A case-sensitive prefix test: "HKLM\Software\X" and "HKCU" count as registry locations,
    // while "hklm\Software" and "H" do not.
    return location.size() >= 2 && location.substr(0, 2) == u"HK";
}

}  // namespace settings
