#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cert_identity.h"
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

}  // namespace settings
