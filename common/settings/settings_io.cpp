// Reading and writing a settings object through an archive, in the order of its name table.
#include <utility>

#include "common/cert/cert_lookup.h"
#include "common/settings/file_archive.h"
#include "common/settings/proxy_password.h"
#include "common/settings/registry_archive.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_names.h"
#include "common/settings/settings_refresh.h"
#include "common/settings/settings_write_lock.h"
#include "platform/text.h"

namespace settings {

namespace {

// ReadValues refuses any stored version below this one or above kCurrentSettingsVersion, before
// anything is reset or read.
constexpr int32_t kFirstSettingsVersion = 1;

// A registry location gets a registry reader; any other text is taken as a file path and converted
// to UTF-8 for the file reader.
std::unique_ptr<ArchiveReader> MakeReader(std::u16string_view location) {
    if (Settings::IsRegistryLocation(location))
        return std::make_unique<RegistryArchiveReader>(location);
    return std::make_unique<FileArchiveReader>(platform::Utf16ToUtf8(location));
}

// Chooses the writer the same way MakeReader chooses the reader, so a location is always written
// in the form it is read from.
std::unique_ptr<ArchiveWriter> MakeWriter(std::u16string_view location) {
    if (Settings::IsRegistryLocation(location))
        return std::make_unique<RegistryArchiveWriter>(location);
    return std::make_unique<FileArchiveWriter>(platform::Utf16ToUtf8(location));
}

// Positions 1 to 42; the logging values are Bools in version 1 and Dwords later.
void ReadBaseValues(ArchiveReader& r, int32_t version, SettingsValues& v) {
    // A version-1 true becomes 1 and false becomes 0; from version 2 on, the stored Dword is taken
    // as it is. For a version-1 store, UpgradeToVersion2 then replaces these six values with the
    // defaults anyway.
    auto logging = [&](std::u16string_view name) -> uint32_t {
        return version == 1 ? (r.ReadBool(name) ? 1 : 0) : r.ReadDword(name);
    };
    v.UpdateVersion = r.ReadVersion(names::kUpdateVersion);
    v.UseUserHomeForLogging = r.ReadBool(names::kUseUserHomeForLogging);
    v.EnableAgent = r.ReadBool(names::kEnableAgent);
    v.DefaultResponderURL = r.ReadString(names::kDefaultResponderURL);
    v.EnableDefaultResponder = r.ReadBool(names::kEnableDefaultResponder);
    v.EnableAIA = r.ReadBool(names::kEnableAIA);
    v.UntrustedBehavior = r.ReadDword(names::kUntrustedBehavior);
    v.EnableNotifyGood = r.ReadBool(names::kEnableNotifyGood);
    v.EnableNotifyRevoked = r.ReadBool(names::kEnableNotifyRevoked);
    v.EnableNotifyUnknown = r.ReadBool(names::kEnableNotifyUnknown);
    v.EnableNotifyError = r.ReadBool(names::kEnableNotifyError);
    v.EnableRequestSigning = r.ReadBool(names::kEnableRequestSigning);
    v.LoggingDebug = logging(names::kLoggingDebug);
    v.LoggingError = logging(names::kLoggingError);
    v.LoggingUnknown = logging(names::kLoggingUnknown);
    v.LoggingRevoked = logging(names::kLoggingRevoked);
    v.LoggingGood = logging(names::kLoggingGood);
    v.LoggingFullBody = logging(names::kLoggingFullBody);
    v.MaxCacheLife = r.ReadDword(names::kMaxCacheLife);
    v.MaxResponderSkew = r.ReadDword(names::kMaxResponderSkew);
    v.EnableNonce = r.ReadBool(names::kEnableNonce);
    v.LoggingDir = r.ReadString(names::kLoggingDir);
    v.UseProxy = r.ReadBool(names::kUseProxy);
    v.ProxyHost = r.ReadString(names::kProxyHost);
    v.ProxyPort = r.ReadDword(names::kProxyPort);
    v.ProxyName = r.ReadString(names::kProxyName);
    // The stored text is in the form ProxyPasswordForStorage wrote; ProxyPasswordFromStorage turns
    // it back and sets the result in v itself.
    ProxyPasswordFromStorage(r.ReadString(names::kProxyPassword), v);
    v.EnableCache = r.ReadBool(names::kEnableCache);
    v.MaxLogSize = r.ReadDword(names::kMaxLogSize);
    v.TreatUnknownAsError = r.ReadBool(names::kTreatUnknownAsError);
    v.EnablePackedCRL = r.ReadBool(names::kEnablePackedCRL);
    v.AlertSpeed = r.ReadDword(names::kAlertSpeed);
    v.AlertDuration = r.ReadDword(names::kAlertDuration);
    v.EnableCRLCaching = r.ReadBool(names::kEnableCRLCaching);
    v.UseUserHomeForCRLs = r.ReadBool(names::kUseUserHomeForCRLs);
    v.CRLCacheDir = r.ReadString(names::kCRLCacheDir);
    // Cleared first so that a stored false leaves no identity behind. The identity is read only
    // when UseSigningCert is true, just as WriteValues writes it only then.
    v.SigningCert.reset();
    if (r.ReadBool(names::kUseSigningCert))
        v.SigningCert = r.ReadIdentity(names::kSigningCert);
    r.ReadCertificateList(names::kTrustedVAs, v.TrustedVAs);
    r.ReadMappingList(names::kIRMappings, v.IRMappings);
    r.ReadCRLEntryList(names::kCRLCacheEntries, v.CRLCacheEntries);
    // A stored -1 stands for the default timeout and becomes Settings::kDefaultSocketTimeout; any
    // other value, 0 included, is kept as read.
    v.SocketTimeout = r.ReadLong(names::kSocketTimeout);
    if (v.SocketTimeout == -1)
        v.SocketTimeout = Settings::kDefaultSocketTimeout;
}

// The layout changes between settings versions, applied to values read in an older one.
void UpgradeToVersion2(SettingsValues& values) {
    // A default-constructed SettingsValues supplies the values, so the logging levels taken from
    // version-1 Bools are dropped in favour of the defaults.
    const SettingsValues defaults;
    values.LoggingDebug = defaults.LoggingDebug;
    values.LoggingError = defaults.LoggingError;
    values.LoggingUnknown = defaults.LoggingUnknown;
    values.LoggingRevoked = defaults.LoggingRevoked;
    values.LoggingGood = defaults.LoggingGood;
    values.LoggingFullBody = defaults.LoggingFullBody;
}

void UpgradeToVersion3(SettingsValues& values) {
    // Layouts before version 3 have no IRCerts, so the store is rebuilt from the mappings: each
    // issuer whose certificate can be found by its identity has that certificate added, and
    // issuers that cannot be found are skipped. Add itself drops duplicates and bytes that are not
    // a certificate.
    for (const auto& mapping : values.IRMappings) {
        if (auto cert = common::FindCertByIdentity(mapping.first))
            values.IRCerts->Add(cert->der());
    }
    // This value has no place in older layouts, so it is set to false explicitly.
    values.EnableNotifySelfSigned = false;
}

}  // namespace

// Writes the values in the same order ReadBaseValues and ReadValues read them, with the two
// version-3 values last. SaveWhileLocked writes the settings version before this. Any value added
// or moved here needs the same change in the readers.
void Settings::WriteValues(ArchiveWriter& w, std::u16string_view location) const {
    const SettingsValues& v = values_;
    w.WriteVersion(names::kUpdateVersion, v.UpdateVersion);
    w.WriteBool(names::kUseUserHomeForLogging, v.UseUserHomeForLogging);
    w.WriteBool(names::kEnableAgent, v.EnableAgent);
    w.WriteString(names::kDefaultResponderURL, v.DefaultResponderURL);
    w.WriteBool(names::kEnableDefaultResponder, v.EnableDefaultResponder);
    w.WriteBool(names::kEnableAIA, v.EnableAIA);
    w.WriteDword(names::kUntrustedBehavior, v.UntrustedBehavior);
    w.WriteBool(names::kEnableNotifyGood, v.EnableNotifyGood);
    w.WriteBool(names::kEnableNotifyRevoked, v.EnableNotifyRevoked);
    w.WriteBool(names::kEnableNotifyUnknown, v.EnableNotifyUnknown);
    w.WriteBool(names::kEnableNotifyError, v.EnableNotifyError);
    w.WriteBool(names::kEnableRequestSigning, v.EnableRequestSigning);
    w.WriteDword(names::kLoggingDebug, v.LoggingDebug);
    w.WriteDword(names::kLoggingError, v.LoggingError);
    w.WriteDword(names::kLoggingUnknown, v.LoggingUnknown);
    w.WriteDword(names::kLoggingRevoked, v.LoggingRevoked);
    w.WriteDword(names::kLoggingGood, v.LoggingGood);
    w.WriteDword(names::kLoggingFullBody, v.LoggingFullBody);
    w.WriteDword(names::kMaxCacheLife, v.MaxCacheLife);
    w.WriteDword(names::kMaxResponderSkew, v.MaxResponderSkew);
    w.WriteBool(names::kEnableNonce, v.EnableNonce);
    w.WriteString(names::kLoggingDir, v.LoggingDir);
    w.WriteBool(names::kUseProxy, v.UseProxy);
    w.WriteString(names::kProxyHost, v.ProxyHost);
    w.WriteDword(names::kProxyPort, v.ProxyPort);
    w.WriteString(names::kProxyName, v.ProxyName);
    // The stored form depends on the location passed in, which is why WriteValues takes the
    // location at all.
    w.WriteString(names::kProxyPassword, ProxyPasswordForStorage(v, location));
    w.WriteBool(names::kEnableCache, v.EnableCache);
    w.WriteDword(names::kMaxLogSize, v.MaxLogSize);
    w.WriteBool(names::kTreatUnknownAsError, v.TreatUnknownAsError);
    w.WriteBool(names::kEnablePackedCRL, v.EnablePackedCRL);
    w.WriteDword(names::kAlertSpeed, v.AlertSpeed);
    w.WriteDword(names::kAlertDuration, v.AlertDuration);
    w.WriteBool(names::kEnableCRLCaching, v.EnableCRLCaching);
    w.WriteBool(names::kUseUserHomeForCRLs, v.UseUserHomeForCRLs);
    w.WriteString(names::kCRLCacheDir, v.CRLCacheDir);
    // UseSigningCert records whether an identity follows; when none is set, no identity is
    // written.
    w.WriteBool(names::kUseSigningCert, v.SigningCert.has_value());
    if (v.SigningCert)
        w.WriteIdentity(names::kSigningCert, *v.SigningCert);
    w.WriteCertificateList(names::kTrustedVAs, v.TrustedVAs);
    w.WriteMappingList(names::kIRMappings, v.IRMappings);
    w.WriteCRLEntryList(names::kCRLCacheEntries, v.CRLCacheEntries);
    w.WriteLong(names::kSocketTimeout, v.SocketTimeout);
    // These come after the base set so that ReadValues can read them only for version 3 and later.
    w.WriteBool(names::kEnableNotifySelfSigned, v.EnableNotifySelfSigned);
    w.WriteCertificateStore(names::kIRCerts, *v.IRCerts);
}

// Starts from a default SettingsValues, so nothing from an earlier read survives. It reads the
// base values, then the version-3 values only for version 3 and up. Success is what
// reader.Complete() reports after all the reads.
bool Settings::ReadValues(ArchiveReader& reader, int32_t version, SettingsValues& values) {
    if (version < kFirstSettingsVersion || version > kCurrentSettingsVersion)
        return false;
    values = SettingsValues{};
    ReadBaseValues(reader, version, values);
    if (version >= 3) {
        values.EnableNotifySelfSigned = reader.ReadBool(names::kEnableNotifySelfSigned);
        reader.ReadCertificateStore(names::kIRCerts, *values.IRCerts);
    }
    return reader.Complete();
}

// Everything is read into fresh values first and put in place only when the whole location was
// read, so that a refused or damaged location leaves the object as it was.
LoadResult Settings::LoadFromLocation(std::u16string_view location) {
    // The location as UpToNul trims it; this copy is the one that is opened, reported in results
    // and stored as location_.
    std::u16string where(platform::UpToNul(location));
    LoadResult result;
    // Fills in the outcome, location and error and returns the result; result.version is set
    // beforehand only for a newer version.
    auto refuse = [&result, &where](LoadOutcome outcome, platform::ErrorCode error) {
        result.outcome = outcome;
        result.location = where;
        result.error = error;
        return result;
    };
    // Lock order is the object's mutex, then the location's write lock, the same order
    // SaveToArchive uses. A failure to get the write lock is reported as kNotOpened with
    // kErrorTimeout.
    std::lock_guard lock(mutex_);
    auto write_lock = SettingsWriteLock::Acquire(where);
    if (!write_lock)
        return refuse(LoadOutcome::kNotOpened, platform::kErrorTimeout);
    auto reader = MakeReader(where);
    // A file or path that is not found means nothing was ever stored there. kErrorBadDb means a
    // damaged hive. Any other open error is reported as kNotOpened.
    if (!reader->IsOpen()) {
        const platform::ErrorCode error = reader->OpenError();
        if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound)
            return refuse(LoadOutcome::kNothingStored, error);
        return refuse(
            error == platform::kErrorBadDb ? LoadOutcome::kDamagedHive : LoadOutcome::kNotOpened,
            error);
    }
    // The version is read before the values so that a newer layout can be told apart from damage.
    // ReadValues refuses it, and the branch below turns that refusal into kNewerVersion with the
    // stored number.
    int32_t version = reader->ReadVersion(names::kSettingsVersion);
    SettingsValues loaded;
    const bool read = ReadValues(*reader, version, loaded);
    // Closed before anything else happens, including the rewrite below, which opens a writer on
    // this same location.
    reader->Close();
    if (!read) {
        if (version > kCurrentSettingsVersion) {
            result.version = version;
            return refuse(LoadOutcome::kNewerVersion, platform::kErrorSuccess);
        }
        // The installer makes keys that hold an UpdateVersion alone.
        if (IsRegistryLocation(where) && !KeyHoldsSettings(where))
            return refuse(LoadOutcome::kNothingStored, platform::kErrorSuccess);
        // Any other read failure counts as damage; values_ has not been touched.
        return refuse(LoadOutcome::kDamaged, platform::kErrorInvalidData);
    }
    // Each upgrade brings the values one version up, in order. For example, a version-1 store gets
    // both upgrades and a version-2 store gets only the second.
    if (version < 2)
        UpgradeToVersion2(loaded);
    if (version < 3)
        UpgradeToVersion3(loaded);
    // Only here are the values, location and version replaced. settings_version_ is the current
    // one because the values are now in the current layout.
    values_ = std::move(loaded);
    location_ = where;
    settings_version_ = kCurrentSettingsVersion;
    if (version < kCurrentSettingsVersion) {
        // An old registry key is rewritten in the current layout; an old file keeps its layout
        // until it is imported.
        if (IsRegistryLocation(where)) {
            auto writer = MakeWriter(where);
            SaveWhileLocked(*writer, where);
        }
        // Both refresh signals go out after any upgrade, whether or not the key was rewritten.
        SignalSettingsRefresh(kRefreshService);
        SignalSettingsRefresh(kRefreshMonitor);
    }
    // On success, the error and location keep their defaults; only a refusal fills in the
    // location.
    result.outcome = LoadOutcome::kLoaded;
    return result;
}

// Reloads from the stored location and gives the LoadResult's bool value; after a failure the
// current values stay as they were.
bool Settings::Reload() {
    return static_cast<bool>(LoadFromLocation(GetLocation()));
}

// Callers must hold both locks, as LoadFromLocation and SaveToArchive do. The writer is opened if
// needed and cleared, so no stale value outlives the save. The settings version is written first,
// then the values, and Close decides success.
bool Settings::SaveWhileLocked(ArchiveWriter& writer, std::u16string_view location) const {
    if (!writer.IsOpen() && !writer.Open())
        return false;
    if (!writer.Clear())
        return false;
    writer.WriteVersion(names::kSettingsVersion, kCurrentSettingsVersion);
    WriteValues(writer, location);
    return writer.Close();
}

bool Settings::SaveToArchive(ArchiveWriter& writer, std::u16string_view location,
                             platform::ErrorCode* error) const {
    // Same lock order as LoadFromLocation: the object's mutex, then the location's write lock.
    std::lock_guard lock(mutex_);
    auto write_lock = SettingsWriteLock::Acquire(location);
    if (!write_lock) {
        if (error != nullptr)
            *error = platform::kErrorBusy;  // another process holds the settings' lock
        return false;
    }
    const bool saved = SaveWhileLocked(writer, location);
    // On failure the writer's own error is reported; kErrorBusy is reported only when the lock
    // could not be taken.
    if (error != nullptr)
        *error = saved ? platform::kErrorSuccess : writer.WriteError();
    return saved;
}

bool Settings::SaveToLocation(std::u16string_view location, platform::ErrorCode* error) const {
    auto writer = MakeWriter(location);
    return SaveToArchive(*writer, location, error);
}

// An object without a location fails without signalling. Otherwise both refresh signals go out
// even when the save failed.
bool Settings::Save() const {
    std::u16string location = GetLocation();
    if (location.empty())
        return false;
    bool saved = SaveToLocation(location);
    SignalSettingsRefresh(kRefreshService);
    SignalSettingsRefresh(kRefreshMonitor);
    return saved;
}

}  // namespace settings
