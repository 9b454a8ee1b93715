#include "common/settings/settings.h"

#include <algorithm>

#include "common/cert/cert_lookup.h"
#include "common/settings/settings_names.h"
#include "platform/crypt/certificate.h"
#include "platform/text.h"

namespace settings {

bool IsResponderURL(std::u16string_view url) {
    for (std::u16string_view scheme : {u"http://", u"https://"}) {
        if (url.size() > scheme.size() &&
            platform::EqualsIgnoreCase(url.substr(0, scheme.size()), scheme))
            return true;
    }
    return false;
}

namespace {

std::u16string Clean(std::u16string_view text) {
    return std::u16string(platform::UpToNul(text));
}

constexpr size_t kNoIndex = static_cast<size_t>(-1);

// Maps a 1-based rank onto an index; kNoIndex when outside 1..limit.
size_t RankToIndex(int32_t rank, size_t limit) {
    if (rank < 1 || static_cast<size_t>(rank) > limit)
        return kNoIndex;
    return static_cast<size_t>(rank) - 1;
}

}  // namespace

Settings::Settings() = default;

Settings::Settings(const Settings& source) {
    std::lock_guard lock(source.mutex_);
    const SettingsValues& from = source.values_;
    values_ = from;
    values_.TrustedVAs.clear();
    values_.IRMappings.clear();
    values_.CRLCacheEntries.clear();
    values_.SigningCert.reset();
    for (const CertBlob& cert : from.TrustedVAs)
        AddTrustedVA(cert);
    for (const auto& [issuer, urls] : from.IRMappings)
        for (const std::u16string& url : urls)
            AddResponder(issuer, url);
    for (const auto& [url, entry] : from.CRLCacheEntries)
        SetCRLCacheEntry(url, entry.Period);
    if (from.EnableRequestSigning)
        values_.SigningCert = from.SigningCert;
    location_ = source.location_;
    home_log_dir_ = source.home_log_dir_;
    home_crl_dir_ = source.home_crl_dir_;
    is_default_ = source.is_default_;
    settings_version_ = source.settings_version_;
}

Settings::~Settings() = default;

// clang-format off
int32_t Settings::GetUpdateVersion() const { return Get(&SettingsValues::UpdateVersion); }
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
    return values_.UseUserHomeForLogging ? home_log_dir_ : values_.LoggingDir;
}

std::u16string Settings::CRLDirectory() const {
    std::lock_guard lock(mutex_);
    return values_.UseUserHomeForCRLs ? home_crl_dir_ : values_.CRLCacheDir;
}

bool Settings::GetSigningCert(CertIdentity* out) const {
    std::lock_guard lock(mutex_);
    if (!values_.SigningCert)
        return false;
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

void Settings::AddTrustedVA(const CertBlob& cert) {
    std::lock_guard lock(mutex_);
    auto& vas = values_.TrustedVAs;
    if (cert.empty() || std::find(vas.begin(), vas.end(), cert) != vas.end())
        return;
    values_.TrustedVAs.push_back(cert);
}

bool Settings::RemoveTrustedVA(uint32_t index) {
    std::lock_guard lock(mutex_);
    if (index >= values_.TrustedVAs.size())
        return false;
    values_.TrustedVAs.erase(values_.TrustedVAs.begin() + index);
    return true;
}

// -- issuer-responder mappings -----------------------------------------------------------------

std::vector<CertIdentity> Settings::GetMappedIssuers() const {
    std::lock_guard lock(mutex_);
    std::vector<CertIdentity> issuers;
    for (const auto& entry : values_.IRMappings)
        issuers.push_back(entry.first);
    return issuers;
}

IRMappingList Settings::GetResponderMappings() const {
    std::lock_guard lock(mutex_);
    return values_.IRMappings;
}

std::vector<std::u16string> Settings::GetResponders(const CertIdentity& issuer) const {
    std::lock_guard lock(mutex_);
    auto it = values_.IRMappings.find(issuer);
    return it == values_.IRMappings.end() ? std::vector<std::u16string>{} : it->second;
}

bool Settings::AddResponder(const CertIdentity& issuer, std::u16string_view url) {
    std::u16string text = Clean(url);
    if (text.empty() || issuer == CertIdentity{})
        return false;
    std::lock_guard lock(mutex_);
    auto& urls = values_.IRMappings[issuer];
    if (std::find(urls.begin(), urls.end(), text) == urls.end())
        urls.push_back(std::move(text));
    return true;
}

bool Settings::InsertResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url) {
    std::u16string text = Clean(url);
    if (!IsResponderURL(text) || issuer == CertIdentity{})
        return false;
    std::lock_guard lock(mutex_);
    auto existing = values_.IRMappings.find(issuer);
    size_t count = existing == values_.IRMappings.end() ? 0 : existing->second.size();
    size_t index = rank == kRankAfterLast ? count : RankToIndex(rank, count + 1);
    if (index == kNoIndex)
        return false;
    if (existing != values_.IRMappings.end() &&
        std::find(existing->second.begin(), existing->second.end(), text) != existing->second.end())
        return false;
    auto& urls = values_.IRMappings[issuer];
    urls.insert(urls.begin() + static_cast<ptrdiff_t>(index), std::move(text));
    return true;
}

bool Settings::ReplaceResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url) {
    std::u16string text = Clean(url);
    std::lock_guard lock(mutex_);
    auto it = values_.IRMappings.find(issuer);
    if (!IsResponderURL(text) || it == values_.IRMappings.end())
        return false;
    auto& urls = it->second;
    size_t index = RankToIndex(rank, urls.size());
    if (index == kNoIndex)
        return false;
    auto same = std::find(urls.begin(), urls.end(), text);
    if (same != urls.end() && static_cast<size_t>(same - urls.begin()) != index)
        return false;
    urls[index] = std::move(text);
    return true;
}

bool Settings::PlaceResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url) {
    std::lock_guard lock(mutex_);
    auto it = values_.IRMappings.find(issuer);
    const size_t count = it == values_.IRMappings.end() ? 0 : it->second.size();
    if (rank >= 1 && static_cast<size_t>(rank) <= count)
        return ReplaceResponder(issuer, rank, url);
    return InsertResponder(issuer, rank, url);
}

bool Settings::PlaceResponderForCertificate(const CertBlob& issuer_der,
                                            std::u16string_view store_name, int32_t rank,
                                            std::u16string_view url) {
    auto cert = platform::crypt::Certificate::FromDer(issuer_der);
    if (!cert)
        return false;
    std::lock_guard lock(mutex_);
    if (!PlaceResponder(common::MakeCertIdentity(store_name, *cert), rank, url))
        return false;
    values_.IRCerts->Add(issuer_der);
    return true;
}

bool Settings::SwapResponders(const CertIdentity& issuer, int32_t rank_a, int32_t rank_b) {
    std::lock_guard lock(mutex_);
    auto it = values_.IRMappings.find(issuer);
    if (it == values_.IRMappings.end())
        return false;
    auto& urls = it->second;
    size_t a = RankToIndex(rank_a, urls.size());
    size_t b = RankToIndex(rank_b, urls.size());
    if (a == kNoIndex || b == kNoIndex)
        return false;
    std::swap(urls[a], urls[b]);
    return true;
}

bool Settings::RemoveResponder(const CertIdentity& issuer, int32_t rank) {
    std::lock_guard lock(mutex_);
    auto it = values_.IRMappings.find(issuer);
    if (it == values_.IRMappings.end())
        return false;
    auto& urls = it->second;
    size_t index = RankToIndex(rank, urls.size());
    if (index == kNoIndex)
        return false;
    urls.erase(urls.begin() + static_cast<ptrdiff_t>(index));
    if (urls.empty())
        values_.IRMappings.erase(it);
    return true;
}

bool Settings::RemoveIssuerMapping(const CertIdentity& issuer) {
    std::lock_guard lock(mutex_);
    return values_.IRMappings.erase(issuer) > 0;
}

// -- CRL cache entries -------------------------------------------------------------------------

std::optional<CRLCacheEntry> Settings::FindCRLCacheEntry(std::u16string_view url) const {
    std::lock_guard lock(mutex_);
    auto it = values_.CRLCacheEntries.find(Clean(url));
    if (it == values_.CRLCacheEntries.end())
        return std::nullopt;
    return it->second;
}

void Settings::SetCRLCacheEntry(std::u16string_view url, uint32_t period) {
    std::u16string key = Clean(url);
    if (key.empty())
        return;
    std::lock_guard lock(mutex_);
    values_.CRLCacheEntries[key].Period = period;
}

bool Settings::UpdateCRLCacheEntryState(std::u16string_view url, uint32_t last_update,
                                        std::u16string_view current_file) {
    std::lock_guard lock(mutex_);
    auto it = values_.CRLCacheEntries.find(Clean(url));
    if (it == values_.CRLCacheEntries.end())
        return false;
    it->second.LastUpdate = last_update;
    it->second.CurrentFile = Clean(current_file);
    return true;
}

bool Settings::RemoveCRLCacheEntry(std::u16string_view url) {
    std::lock_guard lock(mutex_);
    return values_.CRLCacheEntries.erase(Clean(url)) > 0;
}

bool Settings::IsRegistryLocation(std::u16string_view location) {
    return location.size() >= 2 && location.substr(0, 2) == u"HK";
}

}  // namespace settings
