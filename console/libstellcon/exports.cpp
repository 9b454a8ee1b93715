// The C interface of libstellcon.so over the working copy, the stores and the tests.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "common/helpers/console_switches.h"
#include "console/libstellcon/cert_records.h"
#include "console/libstellcon/installer_export.h"
#include "console/libstellcon/responder_probe.h"
#include "console/libstellcon/stellcon.h"
#include "console/libstellcon/string_getter.h"
#include "console/libstellcon/working_copy.h"
#include "messages/message_box.h"
#include "messages/message_ids.h"
#include "messages/message_text.h"
#include "messages/stelltext.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"

namespace {

using platform::crypt::Certificate;
using stellcon::FromAnsi;
using stellcon::Scope;
using stellcon::ToRecord;
using stellcon::WorkingCopy;

// Every settings read and write here goes through the working copy's With. With hands the lambda
// the settings object and returns whatever the lambda returns, which is how the getters pass their
// values out.
template <class Use>
auto With(Use&& use) {
    return WorkingCopy::Instance().With(std::forward<Use>(use));
}

int32_t Flag(bool value) {
    return value ? 1 : 0;
}

// Sets or clears one bit and keeps the others. With value 3 and bit 1, `on` 0 gives 2 and `on` -1
// gives 3.
uint32_t WithBit(uint32_t value, uint32_t bit, int32_t on) {
    return on != 0 ? value | bit : value & ~bit;
}

// Every text getter answers through here with its own name, the value and the caller's buffer. The
// buffer is null on the length call the console makes first.
int32_t Text(std::string_view getter, std::u16string_view value, char16_t* buffer) {
    return stellcon::AnswerStringGetter(getter, value, buffer);
}

// A null or empty name is refused before any file is opened. A file that yields no certificate
// also gives no value, and the callers then answer 0.
std::optional<Certificate> ReadCertificateFile(const char* file) {
    if (file == nullptr || *file == '\0')
        return std::nullopt;
    auto cert = Certificate::FromChosenFile(std::filesystem::path(file));
    return cert ? std::optional<Certificate>(*cert) : std::nullopt;
}

// Edits the responder at a 1-based rank of the issuer, which must be `url`.
template <class Edit>
int32_t AtRank(const CertIdentity& issuer, int32_t rank, const char* url, Edit&& edit) {
    // The rank must lie in 1..count, and the responder at that rank must be `url`, so an edit
    // aimed at a list that changed since the console read it is refused. Both checks and the edit
    // run inside the same With. With two responders, rank 0 or 3 fails before the list is indexed.
    return Flag(With([&](settings::Settings& s) {
        const std::vector<std::u16string> urls = s.GetResponders(issuer);
        return rank >= 1 && static_cast<size_t>(rank) <= urls.size() &&
               urls[static_cast<size_t>(rank) - 1] == FromAnsi(url) && edit(s, issuer);
    }));
}

// Loads the chosen scope into the working copy and answers 1 on success. After a failure,
// GetLastLoadError reads the copy's LoadError.
int32_t Load(Scope scope) {
    return Flag(WorkingCopy::Instance().Load(scope));
}

}  // namespace

// Boolean values: getters give 1 or 0, setters take -1 or 0 (any non-zero is true).
#define STELLCON_SWITCH(Getter, Setter, Read, Write)                       \
    int32_t Getter(void) {                                                 \
        return With([](settings::Settings& s) { return Flag(s.Read()); }); \
    }                                                                      \
    int32_t Setter(int32_t on) {                                           \
        With([on](settings::Settings& s) { s.Write(on != 0); });           \
        return 1;                                                          \
    }

// The setter casts to the reader's return type, so a field's getter and setter always agree on the
// stored type; the getter casts back to int32_t.
#define STELLCON_NUMBER(Getter, Setter, Read, Write)                                               \
    int32_t Getter(void) {                                                                         \
        return With([](settings::Settings& s) { return static_cast<int32_t>(s.Read()); });         \
    }                                                                                              \
    int32_t Setter(int32_t value) {                                                                \
        With([value](settings::Settings& s) { s.Write(static_cast<decltype(s.Read())>(value)); }); \
        return 1;                                                                                  \
    }

// One bit of a class's logging switch: 1 the log file, 2 the event log.
#define STELLCON_LOG_BIT(Getter, Setter, Read, Write, Bit)                                \
    int32_t Getter(void) {                                                                \
        return With([](settings::Settings& s) { return Flag((s.Read() & (Bit)) != 0); }); \
    }                                                                                     \
    int32_t Setter(int32_t on) {                                                          \
        With([on](settings::Settings& s) { s.Write(WithBit(s.Read(), (Bit), on)); });     \
        return 1;                                                                         \
    }

// #Getter gives the exported function's own name as the getter's key. The value is read inside
// With and answered after With returns.
#define STELLCON_TEXT_GETTER(Getter, Read)                                                  \
    int32_t Getter(char16_t* buffer) {                                                      \
        return Text(#Getter, With([](settings::Settings& s) { return s.Read(); }), buffer); \
    }

// A text setter keeps the stored text when it is given NULL.
#define STELLCON_TEXT(Getter, Setter, Read, Write)                                     \
    STELLCON_TEXT_GETTER(Getter, Read)                                                 \
    int32_t Setter(const char* text) {                                                 \
        if (text != nullptr)                                                           \
            With([value = FromAnsi(text)](settings::Settings& s) { s.Write(value); }); \
        return 1;                                                                      \
    }

extern "C" {

// -- the console's start and end -----------------------------------------------------------

int32_t IsAdmin(void) {
    // Uses the thread's effective user, so the answer follows whatever identity this thread
    // currently has.
    return Flag(platform::IsAdministrator(platform::ThreadEffectiveUid()));
}

// The command line chooses the console's mode.
int32_t IsOnlyServer(void) {
    // Both this and IsOnlyDesktop always answer 0.
    return 0;
}

int32_t IsOnlyDesktop(void) {
    return 0;
}

// Follows NDEBUG as this library was built, independent of the console's build.
int32_t IsDebugBuild(void) {
#ifdef NDEBUG
    return 0;
#else
    return 1;
#endif
}

// The machine's switch holds for every edition and every user, administrators included.
int32_t RunManagementConsole(uintptr_t /*window*/, const char* /*command_line*/) {
    // The window handle and command line are ignored; the answer depends only on the machine-wide
    // switch.
    return Flag(common::IsConsoleEnabled());
}

int32_t CloseManagementConsole(void) {
    // Always answers 1.
    return 1;
}

// STELLCON_VERSION is a UTF-8 build-time text, widened for the UTF-16 getter protocol. __func__
// supplies the getter name, as #Getter does for the macro-made getters.
int32_t GetVersionNumber(char16_t* buffer) {
    return Text(__func__, platform::Utf8ToUtf16(STELLCON_VERSION), buffer);
}

int32_t GetBuildNumber(char16_t* buffer) {
    return Text(__func__, platform::Utf8ToUtf16(STELLCON_BUILD), buffer);
}

int32_t GetVBBrandedName(char16_t* buffer) {
    // The message text can end in line breaks, and these are stripped from the end only, so
    // "Name\r\n" goes over as "Name".
    std::u16string name = stelltext::FormatMessageText(stelltext::kBrandedNameId, {});
    while (!name.empty() && (name.back() == u'\n' || name.back() == u'\r'))
        name.pop_back();
    return Text(__func__, name, buffer);
}

int32_t IsTabEnabledA(const char* tab) {
    // A NULL tab name answers 0 without consulting the machine; otherwise the UTF-8 name is
    // widened first.
    return Flag(tab != nullptr && common::IsConsoleTabEnabled(FromAnsi(tab)));
}

// -- the working copy ----------------------------------------------------------------------

int32_t LoadCurrentUser(void) {
    return Load(Scope::kCurrentUser);
}

int32_t LoadSystemUser(void) {
    return Load(Scope::kSystemUser);
}

int32_t LoadDefault(void) {
    return Load(Scope::kDefaults);
}

// The reason the last load failed, read through the same two-call getter protocol.
int32_t GetLastLoadError(char16_t* buffer) {
    return Text(__func__, WorkingCopy::Instance().LoadError(), buffer);
}

int32_t ResetCurrentUserToDefaults(void) {
    return Flag(WorkingCopy::Instance().ResetCurrentUserToDefaults());
}

// The three savers differ only in the scope they write the working copy to. Each answers 1 only
// when Save reports success.
int32_t SaveCurrentUser(void) {
    return Flag(WorkingCopy::Instance().Save(Scope::kCurrentUser));
}

int32_t SaveSystemUser(void) {
    return Flag(WorkingCopy::Instance().Save(Scope::kSystemUser));
}

int32_t SaveDefault(void) {
    return Flag(WorkingCopy::Instance().Save(Scope::kDefaults));
}

int32_t IsDefaultSettings(void) {
    return With([](settings::Settings& s) { return Flag(s.IsDefault()); });
}

// Each macro line makes an exported C function pair. The console binds these by name through
// STELLCON, so every name here must stay exactly as the console's header spells it.
STELLCON_SWITCH(GetSystemEnabled, SetSystemEnabled, GetEnableAgent, SetEnableAgent)
STELLCON_NUMBER(GetSocketTimeout, SetSocketTimeout, GetSocketTimeout, SetSocketTimeout)
STELLCON_SWITCH(GetUsePackedCRL, SetUsePackedCRL, GetEnablePackedCRL, SetEnablePackedCRL)
STELLCON_SWITCH(GetNonceEnabled, SetNonceEnabled, GetEnableNonce, SetEnableNonce)
STELLCON_SWITCH(GetRequestSigning, SetRequestSigning, GetEnableRequestSigning,
                SetEnableRequestSigning)

int32_t GetRequestSigningCert(StellconCertCallback callback) {
    // Answers 0 without a callback or when no signing certificate is set. Otherwise the one record
    // is handed over while `signer` still lives, so its texts stay valid during the call.
    CertIdentity signer;
    if (callback == nullptr ||
        !With([&signer](settings::Settings& s) { return s.GetSigningCert(&signer); }))
        return 0;
    const StellconCertRecord record = ToRecord(signer);
    callback(&record);
    return 1;
}

int32_t SetRequestSigningCertExA(const char* store, const char* issuer, const char* public_key,
                                 const char* serial, const char* display_name) {
    // Without issuer, public key and serial, nothing is stored and 0 is returned, so an incomplete
    // identity never replaces the current signer.
    CertIdentity signer =
        stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name);
    if (!stellcon::NamesACertificate(signer))
        return 0;
    With([&signer](settings::Settings& s) { s.SetSigningCert(signer); });
    return 1;
}

// The proxy host, name and password go through STELLCON_TEXT and the port through STELLCON_NUMBER.
// SetProxyNameA and SetProxyPasswordA carry an A in their exported names; their getters do not.
STELLCON_SWITCH(GetUseProxy, SetUseProxy, GetUseProxy, SetUseProxy)
STELLCON_TEXT(GetProxyHost, SetProxyHost, ProxyHost, SetProxyHost)
STELLCON_NUMBER(GetProxyPort, SetProxyPort, GetProxyPort, SetProxyPort)
STELLCON_TEXT(GetProxyName, SetProxyNameA, ProxyName, SetProxyName)
STELLCON_TEXT(GetProxyPassword, SetProxyPasswordA, ProxyPassword, SetProxyPassword)

STELLCON_SWITCH(GetAIAChecking, SetAIAChecking, GetEnableAIA, SetEnableAIA)
STELLCON_SWITCH(GetDefaultResponderEnabled, SetDefaultResponderEnabled, GetEnableDefaultResponder,
                SetEnableDefaultResponder)
STELLCON_TEXT(GetDefaultResponderURL, SetDefaultResponderURLA, DefaultResponderURL,
              SetDefaultResponderURL)

STELLCON_NUMBER(GetUntrustedCertBehavior, SetUntrustedCertBehavior, GetUntrustedBehavior,
                SetUntrustedBehavior)
STELLCON_SWITCH(GetTreatUnknownAsError, SetTreatUnknownAsError, GetTreatUnknownAsError,
                SetTreatUnknownAsError)

STELLCON_SWITCH(GetEnableCache, SetEnableCache, GetEnableCache, SetEnableCache)
STELLCON_NUMBER(GetMaxCacheLife, SetMaxCacheLife, GetMaxCacheLife, SetMaxCacheLife)
STELLCON_NUMBER(GetResponderSkew, SetResponderSkew, GetMaxResponderSkew, SetMaxResponderSkew)

STELLCON_SWITCH(GetSelfSignedResponseNotifications, SetSelfSignedResponseNotifications,
                GetEnableNotifySelfSigned, SetEnableNotifySelfSigned)
STELLCON_SWITCH(GetGoodResponseNotifications, SetGoodResponseNotifications, GetEnableNotifyGood,
                SetEnableNotifyGood)
STELLCON_SWITCH(GetRevokedResponseNofitications, SetRevokedResponseNotifications,
                GetEnableNotifyRevoked, SetEnableNotifyRevoked)
STELLCON_SWITCH(GetUnknownResponseNotifications, SetUnknownResponseNotifications,
                GetEnableNotifyUnknown, SetEnableNotifyUnknown)
STELLCON_SWITCH(GetErrorResponseNotifications, SetErrorResponseNotifications, GetEnableNotifyError,
                SetEnableNotifyError)
STELLCON_NUMBER(GetAlertSpeed, SetAlertSpeed, GetAlertSpeed, SetAlertSpeed)
STELLCON_NUMBER(GetAlertDuration, SetAlertDuration, GetAlertDuration, SetAlertDuration)

STELLCON_LOG_BIT(GetLogDebugToFile, SetLogDebugToFile, GetLoggingDebug, SetLoggingDebug, 1)
STELLCON_LOG_BIT(GetLogErrorToFile, SetLogErrorToFile, GetLoggingError, SetLoggingError, 1)
STELLCON_LOG_BIT(GetLogUnknownToFile, SetLogUnknownToFile, GetLoggingUnknown, SetLoggingUnknown, 1)
STELLCON_LOG_BIT(GetLogRevokedToFile, SetLogRevokedToFile, GetLoggingRevoked, SetLoggingRevoked, 1)
STELLCON_LOG_BIT(GetLogGoodToFile, SetLogGoodToFile, GetLoggingGood, SetLoggingGood, 1)
STELLCON_LOG_BIT(GetLogDebugToEventLog, SetLogDebugToEventLog, GetLoggingDebug, SetLoggingDebug, 2)
STELLCON_LOG_BIT(GetLogErrorToEventLog, SetLogErrorToEventLog, GetLoggingError, SetLoggingError, 2)
STELLCON_LOG_BIT(GetLogUnknownToEventLog, SetLogUnknownToEventLog, GetLoggingUnknown,
                 SetLoggingUnknown, 2)
STELLCON_LOG_BIT(GetLogRevokedToEventLog, SetLogRevokedToEventLog, GetLoggingRevoked,
                 SetLoggingRevoked, 2)
STELLCON_LOG_BIT(GetLogGoodToEventLog, SetLogGoodToEventLog, GetLoggingGood, SetLoggingGood, 2)
STELLCON_SWITCH(GetIncludeBodyLogging, SetIncludeBodyLogging, GetLoggingFullBody,
                SetLoggingFullBody)
STELLCON_SWITCH(GetUseUserHomeForLogging, SetUseUserHomeForLogging, GetUseUserHomeForLogging,
                SetUseUserHomeForLogging)
STELLCON_TEXT_GETTER(GetUserHomeLogDir, HomeLogDir)
STELLCON_TEXT(GetCustomLogDir, SetLogDirectoryA, LoggingDir, SetLoggingDir)
STELLCON_NUMBER(GetMaxLogSize, SetMaxLogSize, GetMaxLogSize, SetMaxLogSize)

STELLCON_SWITCH(GetCRLCachingEnabled, SetCRLCachingEnabled, GetEnableCRLCaching,
                SetEnableCRLCaching)
STELLCON_SWITCH(GetUseUserHomeForCRLs, SetUseUserHomeForCRLs, GetUseUserHomeForCRLs,
                SetUseUserHomeForCRLs)
STELLCON_TEXT_GETTER(GetUserHomeCRLDir, HomeCRLDir)
STELLCON_TEXT(GetCustomCRLDir, SetCustomCRLDir, CRLCacheDir, SetCRLCacheDir)

int32_t EnumCRLUpdates(StellconCRLUpdateCallback callback) {
    // Answers 0 without a callback. The entry map is copied out of the working copy first, so the
    // callbacks run after With has returned.
    if (callback == nullptr)
        return 0;
    const settings::CRLCacheEntryMap entries =
        With([](settings::Settings& s) { return s.Values().CRLCacheEntries; });
    for (const auto& [url, entry] : entries) {
        // Each URL goes over with its length including the NUL and its period. A callback
        // answering 0 stops the walk, and the call then answers 0.
        if (callback(url.c_str(), stellcon::TextLength(url), static_cast<int32_t>(entry.Period)) ==
            0)
            return 0;
    }
    return 1;
}

int32_t SetCRLUpdate(const char* url, int32_t period) {
    // A NULL or empty URL is refused before the settings are touched.
    const std::u16string text = FromAnsi(url);
    if (text.empty())
        return 0;
    With([&](settings::Settings& s) {
        s.Edit().SetCRLCacheEntry(text, static_cast<uint32_t>(period));
    });
    return 1;
}

int32_t RemoveCRLUpdate(const char* url) {
    // The answer is RemoveCRLCacheEntry's. A NULL URL is looked up as the empty text.
    return Flag(With([text = FromAnsi(url)](settings::Settings& s) {
        return s.Edit().RemoveCRLCacheEntry(text);
    }));
}

// -- issuer-responder mappings ---------------------------------------------------------------

int32_t EnumIssuerMappings(StellconCertCallback callback) {
    if (callback == nullptr)
        return 0;
    // The mapped issuers are copied out of the working copy, then each is delivered as a record
    // pointing into that local vector.
    const auto issuers = With([](settings::Settings& s) { return s.GetMappedIssuers(); });
    return stellcon::DeliverRecords(issuers, callback);
}

int32_t EnumResponders(const char* store, const char* issuer, const char* public_key,
                       const char* serial, const char* display_name,
                       StellconResponderCallback callback) {
    // The texts name the mapping as the console last read it. No callback, or an issuer with no
    // responders, answers 0 before any callback runs.
    const CertIdentity mapped =
        stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name);
    const auto urls = With([&mapped](settings::Settings& s) { return s.GetResponders(mapped); });
    if (callback == nullptr || urls.empty())
        return 0;
    const StellconCertRecord record = ToRecord(mapped);
    for (const std::u16string& url : urls) {
        // The same issuer record goes with every URL, in list order. Position i here is rank i + 1
        // for the rank edits below.
        if (callback(&record, url.c_str(), stellcon::TextLength(url)) == 0)
            return 0;
    }
    return 1;
}

int32_t RemoveIssuerA(const char* store, const char* issuer, const char* public_key,
                      const char* serial, const char* display_name) {
    const CertIdentity mapped =
        stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name);
    return Flag(
        With([&mapped](settings::Settings& s) { return s.Edit().RemoveIssuerMapping(mapped); }));
}

int32_t RemoveIssuerResponderA(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name, int32_t rank,
                               const char* url) {
    // AtRank checks the rank and URL first; RemoveResponder then gets the same 1-based rank.
    return AtRank(stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name),
                  rank, url, [rank](settings::Settings& s, const CertIdentity& mapped) {
                      return s.Edit().RemoveResponder(mapped, rank);
                  });
}

int32_t DecreaseResponderRankA(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name, int32_t rank,
                               const char* url) {
    return AtRank(stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name),
                  rank, url, [rank](settings::Settings& s, const CertIdentity& mapped) {
                      // Trades places with the responder ranked just before, so rank 2 becomes
                      // rank 1. For rank 1 the target is 0, and the answer is whatever
                      // SwapResponders gives.
                      return s.Edit().SwapResponders(mapped, rank, rank - 1);
                  });
}

int32_t IncreaseResponderRankA(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name, int32_t rank,
                               const char* url) {
    return AtRank(stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name),
                  rank, url, [rank](settings::Settings& s, const CertIdentity& mapped) {
                      // Trades places with the next rank, so ranks 1 and 2 swap. At the last rank
                      // the target lies past the list, and SwapResponders decides.
                      return s.Edit().SwapResponders(mapped, rank, rank + 1);
                  });
}

int32_t SetIssuerResponderFromFileA(const char* issuer_file, const char* url, int32_t rank) {
    // Without a readable certificate file nothing changes. The mapping is placed by the
    // certificate's DER with an empty store name.
    const auto cert = ReadCertificateFile(issuer_file);
    if (!cert)
        return 0;
    return Flag(With([&](settings::Settings& s) {
        return s.Edit().PlaceResponderForCertificate(cert->der(), u"", rank, FromAnsi(url));
    }));
}

// An issuer that the stores no longer hold (or that came from a file) is mapped by its texts.
int32_t SetIssuerResponderFromCertA(const char* store, const char* issuer, const char* public_key,
                                    const char* serial, const char* display_name, const char* url,
                                    int32_t rank) {
    const CertIdentity mapped =
        stellcon::IdentityFromTexts(store, issuer, public_key, serial, display_name);
    // Refused unless issuer, public key and serial are all given. If the named store still finds
    // the certificate, the mapping goes by its DER and store name; otherwise it goes by the texts
    // alone.
    if (!stellcon::NamesACertificate(mapped))
        return 0;
    const auto cert = common::FindCertInStore(mapped.store_name, mapped);
    return Flag(With([&](settings::Settings& s) {
        return cert ? s.Edit().PlaceResponderForCertificate(cert->der(), mapped.store_name, rank,
                                                            FromAnsi(url))
                    : s.Edit().PlaceResponder(mapped, rank, FromAnsi(url));
    }));
}

// -- trusted validation authorities ----------------------------------------------------------

// One record per trusted certificate, in list order, so that positions stay those of the list;
// a certificate that does not decode has empty texts.
int32_t EnumTrustedCerts(StellconCertCallback callback) {
    if (callback == nullptr)
        return 0;
    // The trusted list is copied out of the working copy and decoded after With has returned.
    const auto blobs = With([](settings::Settings& s) { return s.Values().TrustedVAs; });
    std::vector<CertIdentity> identities;
    for (const settings::CertBlob& blob : blobs) {
        auto cert = Certificate::FromDer(blob);
        // An undecodable blob still gets an empty identity, so the i-th record sent here is index
        // i for RemoveCertExA.
        identities.push_back(cert ? common::MakeCertIdentity(u"", *cert) : CertIdentity{});
    }
    return stellcon::DeliverRecords(identities, callback);
}

int32_t TrustCertFromFileA(const char* file) {
    const auto cert = ReadCertificateFile(file);
    if (!cert)
        return 0;
    With([&cert](settings::Settings& s) { s.Edit().AddTrustedVA(cert->der()); });
    return 1;
}

int32_t TrustCertFromStoreExA(const char* store, const char* issuer, const char* public_key,
                              const char* serial) {
    // No display name is taken; the identity holds only the other four texts.
    const CertIdentity named = stellcon::IdentityFromTexts(store, issuer, public_key, serial, "");
    if (!stellcon::NamesACertificate(named))
        return 0;
    const auto cert = common::FindCertInStore(named.store_name, named);
    // A certificate the store does not find is refused, so nothing is trusted from texts alone.
    if (!cert)
        return 0;
    With([&cert](settings::Settings& s) { s.Edit().AddTrustedVA(cert->der()); });
    return 1;
}

int32_t RemoveCertExA(int32_t index) {
    // Negative indexes are refused before the settings are touched. Others are cast to uint32_t
    // and left to RemoveTrustedVA.
    return Flag(index >= 0 && With([index](settings::Settings& s) {
                    return s.Edit().RemoveTrustedVA(static_cast<uint32_t>(index));
                }));
}

// -- certificate stores ----------------------------------------------------------------------

int32_t EnumSystemStores(StellconStoreCallback callback) {
    if (callback == nullptr)
        return 0;
    const auto names = common::ListSystemStoreNames();
    for (const std::u16string& name : names) {
        if (callback(name.c_str(), stellcon::TextLength(name)) == 0)
            return 0;
    }
    // When no callback refused, the answer says whether any store was listed, so an empty list
    // gives 0.
    return Flag(!names.empty());
}

int32_t EnumCertsInStoreA(const char* store, StellconCertCallback callback) {
    // A NULL store name answers 0. A null callback is left to DeliverRecords, which also answers
    // 0, and so does a store that lists nothing.
    if (store == nullptr)
        return 0;
    const auto listed = common::ListStoreIdentities(FromAnsi(store), false, std::nullopt);
    return listed.empty() ? 0 : stellcon::DeliverRecords(listed, callback);
}

int32_t EnumPKCertsInStore(StellconCertCallback callback) {
    // Lists the "My" store with the second argument true, unlike EnumCertsInStoreA's false.
    const auto listed = common::ListStoreIdentities(u"My", true, std::nullopt);
    return listed.empty() ? 0 : stellcon::DeliverRecords(listed, callback);
}

// -- tests -----------------------------------------------------------------------------------

// As the user whose settings the copy holds: the one who will write there.
int32_t TestDirForWritingA(const char* folder) {
    if (folder == nullptr)
        return 0;
    // When the working copy names a folder user, the test runs impersonating that user until this
    // call returns. A failed impersonation answers 0 without testing. With no folder user, the
    // test runs as the calling thread.
    std::optional<platform::Impersonation> as_user;
    if (const auto user = WorkingCopy::Instance().FolderUser()) {
        as_user.emplace(*user);
        if (!as_user->ok())
            return 0;
    }
    // Any non-zero answer from TestDirForWriting becomes 1.
    return Flag(TestDirForWriting(FromAnsi(folder).c_str()) != 0);
}

int32_t TestResponder(const char* url) {
    if (url == nullptr)
        return 0;
    // The probe uses a snapshot of the current working copy, edits not yet saved included. The
    // snapshot is taken inside With, and the probe runs after With has returned.
    const settings::SettingsSnapshot settings =
        With([](settings::Settings& s) { return s.Snapshot(); });
    return Flag(stellcon::ProbeResponder(FromAnsi(url), settings));
}

// -- installer export ------------------------------------------------------------------------

// The library tells the user how the export went.
int32_t ExportA(int32_t create_transform, const char* in_file_name, const char* out_file_name,
                int32_t export_server, int32_t export_default, int32_t include_stellcon,
                int32_t include_test_tool, int32_t include_settings, int32_t include_installer,
                int32_t include_monitor, int32_t tab_general, int32_t tab_responders,
                int32_t tab_trust, int32_t tab_timing, int32_t tab_notification,
                int32_t tab_logging, int32_t tab_crl_cache) {
    stellcon::ExportRequest request;
    // Every flag is true for any non-zero value, so the console's -1 counts. NULL file names
    // become empty strings.
    request.create_transform = create_transform != 0;
    request.in_file = in_file_name != nullptr ? in_file_name : "";
    request.out_file = out_file_name != nullptr ? out_file_name : "";
    request.export_server = export_server != 0;
    request.export_default = export_default != 0;
    request.include_stellcon = include_stellcon != 0;
    request.include_test_tool = include_test_tool != 0;
    request.include_settings = include_settings != 0;
    request.include_installer = include_installer != 0;
    request.include_monitor = include_monitor != 0;
    // The seven tab flags, in this order: General, Responders, Trust, Timing, Notification,
    // Logging, CRL cache.
    request.tabs = {tab_general != 0,      tab_responders != 0, tab_trust != 0,    tab_timing != 0,
                    tab_notification != 0, tab_logging != 0,    tab_crl_cache != 0};
    // The scope as it is stored: changes that were never applied are not what gets distributed,
    // though some of them (mappings, trusted VAs, CRL entries, the proxy) sit in the working
    // copy already.
    const stellcon::StoredScope stored =
        stellcon::LoadScope(request.export_server ? Scope::kSystemUser : Scope::kDefaults);
    stellcon::ExportResult result;
    if (stored.settings == nullptr)
        result.reason = stored.error;  // never export built-in values in place of unread ones
    else
        result = stellcon::ExportInstaller(
            request, *stored.settings,
            std::filesystem::current_path() / stellcon::kSettingsTemplate);
    constexpr uint32_t kIconStop = 0x10;
    constexpr uint32_t kIconInformation = 0x40;
    // A failure puts the reason into the failure text's single argument and answers 0. A success
    // shows its own box and answers 1, with different wording when the password was left out.
    if (!result.ok) {
        const stelltext::MessageArg reason[] = {result.reason};
        stelltext::ShowMessageBox(stelltext::msg::kExportFailedCaption,
                                  stelltext::msg::kExportFailedText, stelltext::kMbOk | kIconStop,
                                  reason);
        return 0;
    }
    stelltext::ShowMessageBox(stelltext::msg::kExportSucceededCaption,
                              result.password_left_out ? stelltext::msg::kExportWithoutPasswordText
                                                       : stelltext::msg::kExportSucceededText,
                              stelltext::kMbOk | kIconInformation, {});
    return 1;
}

}  // extern "C"
