/*
 * Holds the fixed table that pairs each policy tab name with the object names of the controls that
 * are disabled when the library refuses that tab. The table is handed out as a span, in row order:
 * General, Responders, Trust, Timing, Notification, Logging, CRL Cache. All arrays have static
 * storage, so the spans stay valid for the program's whole run.
 */
#include "console/tab_policy.h"

#include <array>

namespace console {
namespace {

// Each array's size must equal its count of names. A std::array given fewer initialisers pads the
// rest with null pointers, and anyone walking the names would meet those nulls.
constexpr std::array<const char*, 9> kGeneral{
    "rbSystemEnabled", "rbSystemDisabled", "cbProxy",        "cmdProxySettings", "txtTimeout",
    "cbPackedCRL",     "cbNonce",          "cbSignRequests", "btnChooseSignCert"};
constexpr std::array<const char*, 8> kResponders{
    "btnMappingAdd", "btnMappingRemove", "btnMappingEdit",     "btnUp",
    "btnDown",       "cbAIAChecking",    "cbDefaultResponder", "txtDefaultResponder"};
constexpr std::array<const char*, 7> kTrust{
    "btnTrustedCertAdd", "btnTrustedCertRemove", "rbTreatUnknownAsError", "rbTreatUnknownAsUnknown",
    "rbUntrustedReject", "rbUntrustedAccept",    "rbUntrustedVerify"};
constexpr std::array<const char*, 3> kTiming{"cbCache", "txtMaxCache", "txtMaxResponseSkew"};
constexpr std::array<const char*, 7> kNotification{
    "cbNotifySelfSigned", "cbNotifyGood", "cbNotifyRevoked", "cbNotifyInvalid",
    "cbNotifyError",      "slAlertSpeed", "slAlertDuration"};
// The log folder's box too: a folder typed there is stored as the custom log folder.
constexpr std::array<const char*, 16> kLogging{
    "cbLogErrorsFile",   "cbLogRevokedFile",    "cbLogUnknownFile",     "cbLogGoodFile",
    "cbLogDebugFile",    "cbLogErrorsEventLog", "cbLogRevokedEventLog", "cbLogUnknownEventLog",
    "cbLogGoodEventLog", "cbLogDebugEventLog",  "cbReqRespBodies",      "oLogHomeDir",
    "oLogCustomDir",     "btnSetLogDirectory",  "txtLogDirectory",      "txtMaxLogSize"};
constexpr std::array<const char*, 7> kCRLCache{
    "cbCRLCacheEnabled", "btnCDPAdd",      "btnCDPRemove",     "btnCDPEdit",
    "rbDefaultCRLDir",   "rbCustomCRLDir", "btnSetCRLCacheDir"};

// Each row's controls span views one of the arrays above. A new tab needs its own array and a row
// here, and the count in this type must grow with it.
constexpr std::array<TabPolicyRow, 7> kPolicy{{
    {kPolicyGeneral, kGeneral},
    {kPolicyResponders, kResponders},
    {kPolicyTrust, kTrust},
    {kPolicyTiming, kTiming},
    {kPolicyNotification, kNotification},
    {kPolicyLogging, kLogging},
    {kPolicyCRLCache, kCRLCache},
}};

}  // namespace

// Returns a view of the table itself; the rows and names are not copied.
std::span<const TabPolicyRow> TabPolicy() {
    return kPolicy;
}

}  // namespace console
