/* The console support library, libstellcon.so: everything the management console reads and
 * changes (settings of one scope, certificate stores, folder and responder tests) goes through
 * these functions. The header is frozen: the console binds each function by name with dlsym.
 *
 * Conventions:
 * - Every number, Boolean and result is an int32_t; callers read a result's low 16 bits.
 * - Booleans passed in are -1 (true) or 0 (false); any non-zero value counts as true.
 * - Boolean getters return 1 or 0, never anything else.
 * - Texts passed in ("...A" functions and every const char*) are UTF-8, NUL-terminated.
 * - String getters take one buffer. With NULL they return the value's length in UTF-16 units
 *   including its NUL (0 or less: no value, also for an empty one). With a buffer they copy the
 *   value into it, NUL-terminated, never writing more units than the last NULL call of the same
 *   getter on the same thread reported.
 * - Enumerations call the callback once per item, synchronously, before they return; the texts
 *   and records handed to a callback are valid only during that call. A callback returns -1 to
 *   go on; 0 stops the enumeration.
 * - Certificate texts: the public key, issuer and serial are upper-case hex of the subject
 *   public key's bits, the DER issuer Name and the serial bytes least significant first. Calls
 *   that pass a certificate's texts pass them in the order store, issuer, public key, serial,
 *   display name.
 * - Responder ranks are 1-based; -1 stands for the place after the last responder.
 */
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#define STELLCON_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One text of a certificate record: UTF-16, and its length in units including the NUL (0 or
 * less: the field is empty). */
typedef struct StellconText {
    const char16_t* text;
    int32_t length;
} StellconText;

/* A certificate as the settings and the stores name it. */
typedef struct StellconCertRecord {
    StellconText certStore;
    StellconText displayName;
    StellconText subjectPublicKey;
    StellconText issuerName;
    StellconText serialNumber;
} StellconCertRecord;

typedef int32_t (*StellconCertCallback)(const StellconCertRecord* record);
typedef int32_t (*StellconStoreCallback)(const char16_t* name, int32_t length);
typedef int32_t (*StellconResponderCallback)(const StellconCertRecord* issuer, const char16_t* url,
                                             int32_t length);
typedef int32_t (*StellconCRLUpdateCallback)(const char16_t* url, int32_t length, int32_t period);

/* -- the console's start and end --------------------------------------------------------- */
STELLCON_API int32_t IsAdmin(void);
STELLCON_API int32_t IsOnlyServer(void);
STELLCON_API int32_t IsOnlyDesktop(void);
STELLCON_API int32_t IsDebugBuild(void);
/* Exactly 1 lets the console start; 0 when the machine switched the console off. */
STELLCON_API int32_t RunManagementConsole(uintptr_t window, const char* commandLine);
STELLCON_API int32_t CloseManagementConsole(void);
STELLCON_API int32_t GetVersionNumber(char16_t* buffer);
STELLCON_API int32_t GetBuildNumber(char16_t* buffer);
STELLCON_API int32_t GetVBBrandedName(char16_t* buffer);
/* Zero: the tab's controls are disabled ("General", "Responders", "Trust", "Timing",
 * "Notification", "Logging", "CRLCache"). */
STELLCON_API int32_t IsTabEnabledA(const char* tab);

/* -- the working copy: one scope's settings ---------------------------------------------- */
STELLCON_API int32_t LoadCurrentUser(void);
STELLCON_API int32_t LoadSystemUser(void);
STELLCON_API int32_t LoadDefault(void);
/* The current user's own stored settings are removed, so the defaults apply to them. */
STELLCON_API int32_t ResetCurrentUserToDefaults(void);
/* Each stores the working copy in that scope's own location and announces the change; non-zero
 * on success. */
STELLCON_API int32_t SaveCurrentUser(void);
STELLCON_API int32_t SaveSystemUser(void);
STELLCON_API int32_t SaveDefault(void);
/* 1 when the working copy holds default settings rather than the scope's own. */
STELLCON_API int32_t IsDefaultSettings(void);

/* General */
STELLCON_API int32_t GetSystemEnabled(void);
STELLCON_API int32_t SetSystemEnabled(int32_t on);
STELLCON_API int32_t GetSocketTimeout(void);
STELLCON_API int32_t SetSocketTimeout(int32_t milliseconds);
STELLCON_API int32_t GetUsePackedCRL(void);
STELLCON_API int32_t SetUsePackedCRL(int32_t on);
STELLCON_API int32_t GetNonceEnabled(void);
STELLCON_API int32_t SetNonceEnabled(int32_t on);
STELLCON_API int32_t GetRequestSigning(void);
STELLCON_API int32_t SetRequestSigning(int32_t on);
/* Calls back once with the signing certificate when one is set; 1 then, else 0. */
STELLCON_API int32_t GetRequestSigningCert(StellconCertCallback callback);
STELLCON_API int32_t SetRequestSigningCertExA(const char* certStore, const char* issuerName,
                                              const char* subjectPublicKey,
                                              const char* serialNumber, const char* displayName);

/* Proxy */
STELLCON_API int32_t GetUseProxy(void);
STELLCON_API int32_t SetUseProxy(int32_t on);
STELLCON_API int32_t GetProxyHost(char16_t* buffer);
STELLCON_API int32_t SetProxyHost(const char* host);
STELLCON_API int32_t GetProxyPort(void);
STELLCON_API int32_t SetProxyPort(int32_t port);
STELLCON_API int32_t GetProxyName(char16_t* buffer);
STELLCON_API int32_t SetProxyNameA(const char* name);
STELLCON_API int32_t GetProxyPassword(char16_t* buffer);
STELLCON_API int32_t SetProxyPasswordA(const char* password);

/* Responders */
STELLCON_API int32_t GetAIAChecking(void);
STELLCON_API int32_t SetAIAChecking(int32_t on);
STELLCON_API int32_t GetDefaultResponderEnabled(void);
STELLCON_API int32_t SetDefaultResponderEnabled(int32_t on);
STELLCON_API int32_t GetDefaultResponderURL(char16_t* buffer);
STELLCON_API int32_t SetDefaultResponderURLA(const char* url);

/* Trust */
STELLCON_API int32_t GetUntrustedCertBehavior(void);
STELLCON_API int32_t SetUntrustedCertBehavior(int32_t behavior);
STELLCON_API int32_t GetTreatUnknownAsError(void);
STELLCON_API int32_t SetTreatUnknownAsError(int32_t on);

/* Timing */
STELLCON_API int32_t GetEnableCache(void);
STELLCON_API int32_t SetEnableCache(int32_t on);
STELLCON_API int32_t GetMaxCacheLife(void);
STELLCON_API int32_t SetMaxCacheLife(int32_t seconds);
STELLCON_API int32_t GetResponderSkew(void);
STELLCON_API int32_t SetResponderSkew(int32_t seconds);

/* Notification */
STELLCON_API int32_t GetSelfSignedResponseNotifications(void);
STELLCON_API int32_t SetSelfSignedResponseNotifications(int32_t on);
STELLCON_API int32_t GetGoodResponseNotifications(void);
STELLCON_API int32_t SetGoodResponseNotifications(int32_t on);
STELLCON_API int32_t GetRevokedResponseNofitications(void);
STELLCON_API int32_t SetRevokedResponseNotifications(int32_t on);
STELLCON_API int32_t GetUnknownResponseNotifications(void);
STELLCON_API int32_t SetUnknownResponseNotifications(int32_t on);
STELLCON_API int32_t GetErrorResponseNotifications(void);
STELLCON_API int32_t SetErrorResponseNotifications(int32_t on);
STELLCON_API int32_t GetAlertSpeed(void);
STELLCON_API int32_t SetAlertSpeed(int32_t percent);
STELLCON_API int32_t GetAlertDuration(void);
STELLCON_API int32_t SetAlertDuration(int32_t seconds);

/* Logging: "ToFile" is bit value 1 of a class's switch, "ToEventLog" bit value 2. */
STELLCON_API int32_t GetLogDebugToFile(void);
STELLCON_API int32_t SetLogDebugToFile(int32_t on);
STELLCON_API int32_t GetLogErrorToFile(void);
STELLCON_API int32_t SetLogErrorToFile(int32_t on);
STELLCON_API int32_t GetLogUnknownToFile(void);
STELLCON_API int32_t SetLogUnknownToFile(int32_t on);
STELLCON_API int32_t GetLogRevokedToFile(void);
STELLCON_API int32_t SetLogRevokedToFile(int32_t on);
STELLCON_API int32_t GetLogGoodToFile(void);
STELLCON_API int32_t SetLogGoodToFile(int32_t on);
STELLCON_API int32_t GetLogDebugToEventLog(void);
STELLCON_API int32_t SetLogDebugToEventLog(int32_t on);
STELLCON_API int32_t GetLogErrorToEventLog(void);
STELLCON_API int32_t SetLogErrorToEventLog(int32_t on);
STELLCON_API int32_t GetLogUnknownToEventLog(void);
STELLCON_API int32_t SetLogUnknownToEventLog(int32_t on);
STELLCON_API int32_t GetLogRevokedToEventLog(void);
STELLCON_API int32_t SetLogRevokedToEventLog(int32_t on);
STELLCON_API int32_t GetLogGoodToEventLog(void);
STELLCON_API int32_t SetLogGoodToEventLog(int32_t on);
STELLCON_API int32_t GetIncludeBodyLogging(void);
STELLCON_API int32_t SetIncludeBodyLogging(int32_t on);
STELLCON_API int32_t GetUseUserHomeForLogging(void);
STELLCON_API int32_t SetUseUserHomeForLogging(int32_t on);
/* The scope's own log folder, computed; no value when the scope has none. */
STELLCON_API int32_t GetUserHomeLogDir(char16_t* buffer);
STELLCON_API int32_t GetCustomLogDir(char16_t* buffer);
/* NULL keeps the stored folder. */
STELLCON_API int32_t SetLogDirectoryA(const char* folder);
STELLCON_API int32_t GetMaxLogSize(void);
STELLCON_API int32_t SetMaxLogSize(int32_t kilobytes);

/* CRL cache */
STELLCON_API int32_t GetCRLCachingEnabled(void);
STELLCON_API int32_t SetCRLCachingEnabled(int32_t on);
STELLCON_API int32_t GetUseUserHomeForCRLs(void);
STELLCON_API int32_t SetUseUserHomeForCRLs(int32_t on);
STELLCON_API int32_t GetUserHomeCRLDir(char16_t* buffer);
STELLCON_API int32_t GetCustomCRLDir(char16_t* buffer);
STELLCON_API int32_t SetCustomCRLDir(const char* folder);
/* Non-zero when every entry was reported. */
STELLCON_API int32_t EnumCRLUpdates(StellconCRLUpdateCallback callback);
/* Creates the entry of the URL or changes its period (seconds). */
STELLCON_API int32_t SetCRLUpdate(const char* url, int32_t period);
STELLCON_API int32_t RemoveCRLUpdate(const char* url);

/* -- issuer-responder mappings ------------------------------------------------------------ */
/* Zero: not every mapping could be delivered. */
STELLCON_API int32_t EnumIssuerMappings(StellconCertCallback callback);
/* The issuer's responders in rank order; zero when the issuer is not mapped. */
STELLCON_API int32_t EnumResponders(const char* certStore, const char* issuerName,
                                    const char* subjectPublicKey, const char* serialNumber,
                                    const char* displayName, StellconResponderCallback callback);
STELLCON_API int32_t RemoveIssuerA(const char* certStore, const char* issuerName,
                                   const char* subjectPublicKey, const char* serialNumber,
                                   const char* displayName);
/* The next three act on the responder at `rank`, which must be `url`. */
STELLCON_API int32_t RemoveIssuerResponderA(const char* certStore, const char* issuerName,
                                            const char* subjectPublicKey, const char* serialNumber,
                                            const char* displayName, int32_t rank, const char* url);
/* One place towards rank 1. */
STELLCON_API int32_t DecreaseResponderRankA(const char* certStore, const char* issuerName,
                                            const char* subjectPublicKey, const char* serialNumber,
                                            const char* displayName, int32_t rank, const char* url);
/* One place towards the end. */
STELLCON_API int32_t IncreaseResponderRankA(const char* certStore, const char* issuerName,
                                            const char* subjectPublicKey, const char* serialNumber,
                                            const char* displayName, int32_t rank, const char* url);
/* Maps the URL to the issuer at the rank: in place of the responder there for a rank within the
 * list, after the last for -1 or the rank just past the end. Zero for an empty URL, a scheme
 * other than http and https, a URL the issuer has at another rank, or another rank. */
STELLCON_API int32_t SetIssuerResponderFromFileA(const char* issuerFile, const char* url,
                                                 int32_t rank);
STELLCON_API int32_t SetIssuerResponderFromCertA(const char* certStore, const char* issuerName,
                                                 const char* subjectPublicKey,
                                                 const char* serialNumber, const char* displayName,
                                                 const char* url, int32_t rank);

/* -- trusted validation authorities ------------------------------------------------------- */
STELLCON_API int32_t EnumTrustedCerts(StellconCertCallback callback);
/* DER or PEM (the first certificate). */
STELLCON_API int32_t TrustCertFromFileA(const char* file);
STELLCON_API int32_t TrustCertFromStoreExA(const char* certStore, const char* issuerName,
                                           const char* subjectPublicKey, const char* serialNumber);
/* Removes the trusted certificate at that position, counted from 0. */
STELLCON_API int32_t RemoveCertExA(int32_t index);

/* -- certificate stores ------------------------------------------------------------------- */
STELLCON_API int32_t EnumSystemStores(StellconStoreCallback callback);
STELLCON_API int32_t EnumCertsInStoreA(const char* certStore, StellconCertCallback callback);
/* Certificates of "My" whose private key can be used; zero when there is none. */
STELLCON_API int32_t EnumPKCertsInStore(StellconCertCallback callback);

/* -- tests -------------------------------------------------------------------------------- */
/* Non-zero when the caller can create a file in the folder (one is made and removed). */
STELLCON_API int32_t TestDirForWritingA(const char* folder);
/* Exactly 1 when one OCSP request, sent with the working copy's time-out and proxy, brought back
 * a well-formed OCSP response. */
STELLCON_API int32_t TestResponder(const char* url);

/* -- installer export --------------------------------------------------------------------- */
/* Writes a Debian package of the stored settings of the system user (exportServer) or of the
 * defaults; what the working copy holds and was never saved is not exported. The library tells
 * the user how it went; 1 on success. */
STELLCON_API int32_t ExportA(int32_t createTransform, const char* inFileName,
                             const char* outFileName, int32_t exportServer, int32_t exportDefault,
                             int32_t includeStellcon, int32_t includeTestTool,
                             int32_t includeSettings, int32_t includeInstaller,
                             int32_t includeMonitor, int32_t tabGeneral, int32_t tabResponders,
                             int32_t tabTrust, int32_t tabTiming, int32_t tabNotification,
                             int32_t tabLogging, int32_t tabCRLCache);

#ifdef __cplusplus
}
#endif
