/*
 * Each constant is the stored name of one SettingsValues field, spelled exactly like the field,
 * and the list follows that struct's field order. Renaming a constant changes where the value is
 * stored, so existing stores would no longer be read for it.
 */
#pragma once

#include <string_view>

// The value names of a settings scope, in the order the archives write and read them.
namespace settings::names {

// Has no SettingsValues field of its own.
inline constexpr std::u16string_view kSettingsVersion = u"SettingsVersion";
// Read as a REG_DWORD by ReadUpdateVersion; a key holding only this value counts as holding no
// settings, and on import the larger of the two versions is kept.
inline constexpr std::u16string_view kUpdateVersion = u"UpdateVersion";
inline constexpr std::u16string_view kUseUserHomeForLogging = u"UseUserHomeForLogging";
inline constexpr std::u16string_view kEnableAgent = u"EnableAgent";
inline constexpr std::u16string_view kDefaultResponderURL = u"DefaultResponderURL";
inline constexpr std::u16string_view kEnableDefaultResponder = u"EnableDefaultResponder";
inline constexpr std::u16string_view kEnableAIA = u"EnableAIA";
inline constexpr std::u16string_view kUntrustedBehavior = u"UntrustedBehavior";
inline constexpr std::u16string_view kEnableNotifyGood = u"EnableNotifyGood";
inline constexpr std::u16string_view kEnableNotifyRevoked = u"EnableNotifyRevoked";
inline constexpr std::u16string_view kEnableNotifyUnknown = u"EnableNotifyUnknown";
inline constexpr std::u16string_view kEnableNotifyError = u"EnableNotifyError";
inline constexpr std::u16string_view kEnableRequestSigning = u"EnableRequestSigning";
// The five per-class logging values are the switches LoggingSwitchOf returns; 0 turns a class off,
// and a class that is off gets no log folder made.
inline constexpr std::u16string_view kLoggingDebug = u"LoggingDebug";
inline constexpr std::u16string_view kLoggingError = u"LoggingError";
inline constexpr std::u16string_view kLoggingUnknown = u"LoggingUnknown";
inline constexpr std::u16string_view kLoggingRevoked = u"LoggingRevoked";
inline constexpr std::u16string_view kLoggingGood = u"LoggingGood";
inline constexpr std::u16string_view kLoggingFullBody = u"LoggingFullBody";
inline constexpr std::u16string_view kMaxCacheLife = u"MaxCacheLife";
inline constexpr std::u16string_view kMaxResponderSkew = u"MaxResponderSkew";
inline constexpr std::u16string_view kEnableNonce = u"EnableNonce";
// Used for logs only when UseUserHomeForLogging is false; otherwise SettingsSnapshot::LogDirectory
// returns the home log folder.
inline constexpr std::u16string_view kLoggingDir = u"LoggingDir";
inline constexpr std::u16string_view kUseProxy = u"UseProxy";
inline constexpr std::u16string_view kProxyHost = u"ProxyHost";
inline constexpr std::u16string_view kProxyPort = u"ProxyPort";
inline constexpr std::u16string_view kProxyName = u"ProxyName";
// SettingsValues also keeps the protected form as read, in StoredProxyPassword, so it can be
// written back unchanged when it cannot be unprotected.
inline constexpr std::u16string_view kProxyPassword = u"ProxyPassword";
inline constexpr std::u16string_view kEnableCache = u"EnableCache";
// Passed by LogWithSettings as the size limit of the log; the SettingsValues default is 500.
inline constexpr std::u16string_view kMaxLogSize = u"MaxLogSize";
inline constexpr std::u16string_view kTreatUnknownAsError = u"TreatUnknownAsError";
inline constexpr std::u16string_view kEnablePackedCRL = u"EnablePackedCRL";
inline constexpr std::u16string_view kAlertSpeed = u"AlertSpeed";
inline constexpr std::u16string_view kAlertDuration = u"AlertDuration";
inline constexpr std::u16string_view kEnableCRLCaching = u"EnableCRLCaching";
inline constexpr std::u16string_view kUseUserHomeForCRLs = u"UseUserHomeForCRLs";
// Used only when UseUserHomeForCRLs is false, as in SettingsSnapshot::CRLDirectory.
inline constexpr std::u16string_view kCRLCacheDir = u"CRLCacheDir";
// Has no SettingsValues field of its own, unlike SigningCert, which is an optional identity.
inline constexpr std::u16string_view kUseSigningCert = u"UseSigningCert";
inline constexpr std::u16string_view kSigningCert = u"SigningCert";
inline constexpr std::u16string_view kTrustedVAs = u"TrustedVAs";
// Issuer-to-responder mappings, read through MappedIssuers and RespondersOf.
inline constexpr std::u16string_view kIRMappings = u"IRMappings";
inline constexpr std::u16string_view kCRLCacheEntries = u"CRLCacheEntries";
inline constexpr std::u16string_view kSocketTimeout = u"SocketTimeout";
inline constexpr std::u16string_view kEnableNotifySelfSigned = u"EnableNotifySelfSigned";
// A shared store: copies of the settings and their snapshots all point at the same one.
inline constexpr std::u16string_view kIRCerts = u"IRCerts";

// Not part of the table: the one-shot reload request beside the values.
inline constexpr std::u16string_view kReloadSettings = u"ReloadSettings";

}  // namespace settings::names
