// The double's exports: each logs its call, then answers from its state, which starts as the
// fixture describes (stellcon_double.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "console/libstellcon/cert_records.h"
#include "console/libstellcon/stellcon.h"
#include "console/libstellcon/string_getter.h"
#include "platform/text.h"
#include "tests/console/double/stellcon_double.h"

namespace {

using stellcon::FromAnsi;
using stellcon::IdentityFromTexts;
using stellcon::TextLength;
using stellcon::ToRecord;
using stellcon_double::IssuerMapping;
using stellcon_double::ScopeSettings;
using stellcon_double::State;

// These variables name the log file, the fixture file and the state file. An unset or empty log or
// state variable turns that writing off, and an unset or empty fixture variable means no fixture
// text.
constexpr const char* kLogVariable = "STELLCON_DOUBLE_LOG";
constexpr const char* kFixtureVariable = "STELLCON_DOUBLE_FIXTURE";
constexpr const char* kStateVariable = "STELLCON_DOUBLE_STATE";

// One line of the call log.
class CallLog {
  public:
    // The line starts as "Name(" and each argument call adds to it. Once Write closes it, it reads
    // like Name("a", 3, NULL).
    explicit CallLog(std::string_view name) : line_(name) { line_ += '('; }

    // Quotes the text C-style: quotes and backslashes get a backslash, and control bytes and DEL
    // become \xNN in upper-case hex, so a tab logs as \x09. Bytes of 0x80 and up pass through
    // unchanged. A null pointer logs as bare NULL without quotes, so it stays distinct from the
    // text "NULL".
    CallLog& Text(const char* text) {
        if (text == nullptr)
            return Add("NULL");
        std::string quoted = "\"";
        for (const char* c = text; *c != '\0'; ++c) {
            const unsigned char byte = static_cast<unsigned char>(*c);
            if (byte == '"' || byte == '\\') {
                quoted += '\\';
                quoted += *c;
            } else if (byte < 0x20 || byte == 0x7F) {
                // Room for the backslash, the x, two hex digits and the terminator.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                quoted += escaped;
            } else {
                quoted += *c;
            }
        }
        return Add(quoted + "\"");
    }
    // Passwords are masked, so the log shows only whether one was given.
    CallLog& Secret(const char* text) { return Add(text == nullptr ? "NULL" : "\"***\""); }
    CallLog& Number(long long number) { return Add(std::to_string(number)); }
    // Buffers and callbacks log only as present or NULL, so no pointer value ever appears in a
    // line.
    CallLog& Buffer(const void* buffer) { return Add(buffer == nullptr ? "NULL" : "buffer"); }
    CallLog& Callback(const void* callback) {
        return Add(callback == nullptr ? "NULL" : "callback");
    }
    // Logs the five identity texts as quoted arguments, in the order given.
    CallLog& Identity(const char* store, const char* issuer, const char* public_key,
                      const char* serial, const char* display_name) {
        return Text(store).Text(issuer).Text(public_key).Text(serial).Text(display_name);
    }

    // Appends the line to the log file, when one is named.
    void Write() {
        // The variable is read on each write, so a test can name or change the log between calls.
        // Call Write once per line, because each call closes the line again.
        const char* path = std::getenv(kLogVariable);
        if (path == nullptr || *path == '\0')
            return;
        line_ += ")\n";
        // The file is opened per line with O_APPEND, so each line goes to the end of the file in
        // one write, and a missing file is created 0644. A failed open skips the line, and the
        // write's result is ignored.
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const ssize_t written = ::write(fd, line_.data(), line_.size());
        (void)written;
        ::close(fd);
    }

  private:
    CallLog& Add(const std::string& argument) {
        // A comma goes before every argument except the first, which follows the opening
        // parenthesis directly.
        if (line_.back() != '(')
            line_ += ", ";
        line_ += argument;
        return *this;
    }
    std::string line_;
};

// Process-wide double: the mutex guards the other fields. path and seen record which fixture file
// the state was last built from, with its size and modification time.
struct DoubleState {
    std::recursive_mutex mutex;
    std::string path;
    struct stat seen {};
    State state;
};

// A function-local static, built on first use and shared by every export.
DoubleState& Double() {
    static DoubleState state;
    return state;
}

// The state, started afresh from the fixture when its file is another one or has changed.
State& Current(DoubleState& double_state) {
    // The fixture is checked on every locked call, so editing the fixture file between calls
    // resets the double.
    const char* variable = std::getenv(kFixtureVariable);
    const std::string path = variable == nullptr ? std::string() : variable;
    // An unset variable or a missing file leaves `now` all zero, and a missing file reads as empty
    // text.
    struct stat now {};
    if (!path.empty())
        ::stat(path.c_str(), &now);
    // Size and modification time down to the nanosecond both count, so a rewrite in place is
    // noticed unless both match. With no fixture named on the first call, nothing differs from the
    // zeroed record, so the state stays default-built until a fixture is named.
    if (path != double_state.path || now.st_size != double_state.seen.st_size ||
        now.st_mtim.tv_sec != double_state.seen.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != double_state.seen.st_mtim.tv_nsec) {
        std::ostringstream text;
        if (!path.empty())
            text << std::ifstream(path).rdbuf();
        // A new world under a working copy that stays loaded from the same scope.
        const std::optional<std::string> held = double_state.state.held;
        // A reload drops every working and stored change. Only held carries over.
        double_state.state = State::From(stellcon_double::ParseFixture(text.str()));
        double_state.state.held = held;
        double_state.path = path;
        double_state.seen = now;
    }
    return double_state.state;
}

// Runs `use` on the current state under the lock and returns its result. The reference is only
// valid inside, so callers copy out whatever they use later, such as the lists they hand to
// callbacks, which then run without the lock.
template <class Use>
auto With(Use&& use) {
    DoubleState& double_state = Double();
    std::lock_guard lock(double_state.mutex);
    return use(Current(double_state));
}

// Rewrites the state file after a change.
void Publish(const State& state) {
    // The whole file is rewritten each time, so it always holds the latest full state. Effect
    // calls this only inside With, so writes run under the lock.
    const char* path = std::getenv(kStateVariable);
    if (path == nullptr || *path == '\0')
        return;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << stellcon_double::FormatState(state);
}

int32_t Flag(bool value) {
    return value ? 1 : 0;
}

// The fixture's result for the function, else what the call itself gives.
int32_t Answer(const State& state, std::string_view function, int32_t natural) {
    // A "result" line in the fixture overrides the natural answer. For example, with IsAdmin
    // forced to 1, IsAdmin answers 1 instead of 0.
    auto forced = state.fixture.results.find(function);
    return forced == state.fixture.results.end() ? natural : forced->second;
}

// Runs a call's change unless the fixture makes the call fail; the fixture's result, else
// whether the change was made. A change made is published.
template <class Change>
int32_t Effect(State& state, std::string_view function, Change&& change) {
    // A forced 0 skips the change and publishes nothing. A forced nonzero still runs the change
    // and publishes it if made, but returns the forced value even when the change is refused. For
    // example, with SetCRLUpdate forced to 7, an empty URL changes nothing and the call still
    // returns 7.
    auto forced = state.fixture.results.find(function);
    if (forced != state.fixture.results.end() && forced->second == 0)
        return 0;
    const bool done = change();
    if (done)
        Publish(state);
    return forced != state.fixture.results.end() ? forced->second : Flag(done);
}

// Used for calls that change no state: the natural answer unless the fixture forces one.
int32_t Plain(std::string_view function, int32_t natural) {
    return With([&](State& state) { return Answer(state, function, natural); });
}

// A load makes the working copy the scope's stored settings.
int32_t LoadScope(std::string_view function, const char* scope) {
    CallLog(function).Write();
    return With([&](State& state) {
        return Effect(state, function, [&] {
            // A load replaces the whole working copy, dropping unsaved edits. It also remembers
            // the scope so that a later save can check it.
            state.working = state.stored[scope];
            state.held = scope;
            return true;
        });
    });
}

// A save stores the working copy as the scope's, when the scope is the one last loaded.
int32_t SaveScope(std::string_view function, const char* scope) {
    CallLog(function).Write();
    return With([&](State& state) {
        return Effect(state, function, [&] {
            // held is compared with the scope's text, and with nothing loaded it never matches. So
            // LoadCurrentUser followed by SaveDefault stores nothing and, unless forced, returns
            // 0.
            if (state.held != scope)
                return false;
            state.stored[scope] = state.working;
            return true;
        });
    });
}

// The URL at a 1-based rank of a mapping.
bool UrlAt(const IssuerMapping* mapping, int32_t rank, const char* url) {
    // With URLs {a, b, c}, rank 2 matches only b. Rank 0, rank 4, a different URL or a null
    // mapping all give false, so no edit runs.
    return mapping != nullptr && rank >= 1 && static_cast<size_t>(rank) <= mapping->urls.size() &&
           mapping->urls[static_cast<size_t>(rank) - 1] == FromAnsi(url);
}

// A rank call: logged, then `edit` gets the issuer's mapping and the 0-based index of the rank,
// whose URL must be `url`.
template <class Edit>
int32_t RankEdit(std::string_view function, const char* store, const char* issuer,
                 const char* public_key, const char* serial, const char* display_name, int32_t rank,
                 const char* url, Edit&& edit) {
    // Every argument is logged before any check, so a refused call still shows in the log.
    CallLog(function)
        .Identity(store, issuer, public_key, serial, display_name)
        .Number(rank)
        .Text(url)
        .Write();
    // The identity is built from the raw texts outside the lock.
    const CertIdentity named = IdentityFromTexts(store, issuer, public_key, serial, display_name);
    return With([&](State& state) {
        return Effect(state, function, [&] {
            // An issuer with no mapping makes UrlAt false, and && stops there. So `edit` only ever
            // sees a real mapping and an in-range index.
            IssuerMapping* mapping = state.working.FindMapping(named);
            return UrlAt(mapping, rank, url) &&
                   edit(state.working, *mapping, static_cast<size_t>(rank) - 1);
        });
    });
}

}  // namespace

// The getter and the setter share one key, the getter's name, in working.values. The getter
// reports only 0 or 1, and an absent key reads 0. The setter stores 1 for any nonzero value, so
// SetNonceEnabled(5) sets "GetNonceEnabled" to 1. Only the working copy changes until a save
// stores it.
#define DOUBLE_SWITCH(Getter, Setter)                                              \
    int32_t Getter(void) {                                                         \
        CallLog(#Getter).Write();                                                  \
        return With([](State& s) { return Flag(s.working.Value(#Getter) != 0); }); \
    }                                                                              \
    int32_t Setter(int32_t on) {                                                   \
        CallLog(#Setter).Number(on).Write();                                       \
        return With([on](State& s) {                                               \
            return Effect(s, #Setter, [&] {                                        \
                s.working.values[#Getter] = Flag(on != 0);                         \
                return true;                                                       \
            });                                                                    \
        });                                                                        \
    }

// Same key scheme as switches, but the value is stored as given, negatives included. For example,
// SetProxyPort(8080) makes GetProxyPort answer 8080.
#define DOUBLE_NUMBER(Getter, Setter)                                   \
    int32_t Getter(void) {                                              \
        CallLog(#Getter).Write();                                       \
        return With([](State& s) { return s.working.Value(#Getter); }); \
    }                                                                   \
    int32_t Setter(int32_t value) {                                     \
        CallLog(#Setter).Number(value).Write();                         \
        return With([value](State& s) {                                 \
            return Effect(s, #Setter, [&] {                             \
                s.working.values[#Getter] = value;                      \
                return true;                                            \
            });                                                         \
        });                                                             \
    }

// The text is copied out under the lock, and an absent text reads as empty. It is then handed with
// the buffer to AnswerStringGetter, whose result is returned.
#define DOUBLE_TEXT_GETTER(Getter)                                                           \
    int32_t Getter(char16_t* buffer) {                                                       \
        CallLog(#Getter).Buffer(buffer).Write();                                             \
        const std::u16string value = With([](State& s) { return s.working.Text(#Getter); }); \
        return stellcon::AnswerStringGetter(#Getter, value, buffer);                         \
    }

// The setter stores under the getter's name in working.texts. A null text keeps the stored text
// but still counts as a change made, so the call answers 1 and publishes. LogArgument picks Text
// or Secret for the log.
#define DOUBLE_TEXT(Getter, Setter, LogArgument)               \
    DOUBLE_TEXT_GETTER(Getter)                                 \
    int32_t Setter(const char* text) {                         \
        CallLog(#Setter).LogArgument(text).Write();            \
        return With([text](State& s) {                         \
            return Effect(s, #Setter, [&] {                    \
                if (text != nullptr)                           \
                    s.working.texts[#Getter] = FromAnsi(text); \
                return true;                                   \
            });                                                \
        });                                                    \
    }

// Logs a call without arguments and answers Natural unless the fixture forces another result.
#define DOUBLE_PLAIN(Function, Natural)   \
    int32_t Function(void) {              \
        CallLog(#Function).Write();       \
        return Plain(#Function, Natural); \
    }

extern "C" {

DOUBLE_PLAIN(IsAdmin, 0)
DOUBLE_PLAIN(IsOnlyServer, 0)
DOUBLE_PLAIN(IsOnlyDesktop, 0)
DOUBLE_PLAIN(IsDebugBuild, 0)

int32_t RunManagementConsole(uintptr_t window, const char* command_line) {
    // The window handle is logged as a plain number.
    CallLog(__func__).Number(static_cast<long long>(window)).Text(command_line).Write();
    return Plain(__func__, 1);
}

DOUBLE_PLAIN(CloseManagementConsole, 1)
DOUBLE_TEXT_GETTER(GetVersionNumber)
DOUBLE_TEXT_GETTER(GetBuildNumber)
DOUBLE_TEXT_GETTER(GetVBBrandedName)

int32_t IsTabEnabledA(const char* tab) {
    CallLog(__func__).Text(tab).Write();
    // A tab listed in the fixture answers its listed number, and any other tab answers 1. A result
    // line for IsTabEnabledA overrides the answer for every tab.
    return With([tab](State& state) {
        auto found = state.fixture.tabs.find(FromAnsi(tab));
        return Answer(state, "IsTabEnabledA",
                      found == state.fixture.tabs.end() ? 1 : found->second);
    });
}

int32_t LoadCurrentUser(void) {
    return LoadScope(__func__, stellcon_double::kCurrentUserScope);
}

int32_t LoadSystemUser(void) {
    return LoadScope(__func__, stellcon_double::kSystemUserScope);
}

int32_t LoadDefault(void) {
    return LoadScope(__func__, stellcon_double::kDefaultScope);
}

DOUBLE_TEXT_GETTER(GetLastLoadError)

int32_t ResetCurrentUserToDefaults(void) {
    CallLog(__func__).Write();
    return With([](State& state) {
        // Copies the stored default over the stored current user. The working copy and held stay
        // as they are, so a later LoadCurrentUser is needed to see the reset.
        return Effect(state, "ResetCurrentUserToDefaults", [&state] {
            state.stored[stellcon_double::kCurrentUserScope] =
                state.stored[stellcon_double::kDefaultScope];
            return true;
        });
    });
}

int32_t SaveCurrentUser(void) {
    return SaveScope(__func__, stellcon_double::kCurrentUserScope);
}

int32_t SaveSystemUser(void) {
    return SaveScope(__func__, stellcon_double::kSystemUserScope);
}

int32_t SaveDefault(void) {
    return SaveScope(__func__, stellcon_double::kDefaultScope);
}

DOUBLE_PLAIN(IsDefaultSettings, 0)

DOUBLE_SWITCH(GetSystemEnabled, SetSystemEnabled)
DOUBLE_NUMBER(GetSocketTimeout, SetSocketTimeout)
DOUBLE_SWITCH(GetUsePackedCRL, SetUsePackedCRL)
DOUBLE_SWITCH(GetNonceEnabled, SetNonceEnabled)
DOUBLE_SWITCH(GetRequestSigning, SetRequestSigning)

int32_t GetRequestSigningCert(StellconCertCallback callback) {
    CallLog(__func__).Callback(reinterpret_cast<const void*>(callback)).Write();
    // Copies the signer under the lock. With none set, no callback runs and the natural answer is
    // 0.
    const auto signer = With([](State& state) { return state.working.signing; });
    const int32_t delivered = signer ? stellcon::DeliverRecords({*signer}, callback) : 0;
    return Plain(__func__, delivered);
}

int32_t SetRequestSigningCertExA(const char* store, const char* issuer, const char* public_key,
                                 const char* serial, const char* display_name) {
    CallLog(__func__).Identity(store, issuer, public_key, serial, display_name).Write();
    // Replaces the signer in the working copy, without checking it against the fixture's
    // certificates.
    const CertIdentity signer = IdentityFromTexts(store, issuer, public_key, serial, display_name);
    return With([&](State& state) {
        return Effect(state, "SetRequestSigningCertExA", [&] {
            state.working.signing = signer;
            return true;
        });
    });
}

DOUBLE_SWITCH(GetUseProxy, SetUseProxy)
DOUBLE_TEXT(GetProxyHost, SetProxyHost, Text)
DOUBLE_NUMBER(GetProxyPort, SetProxyPort)
DOUBLE_TEXT(GetProxyName, SetProxyNameA, Text)
DOUBLE_TEXT(GetProxyPassword, SetProxyPasswordA, Secret)

DOUBLE_SWITCH(GetAIAChecking, SetAIAChecking)
DOUBLE_SWITCH(GetDefaultResponderEnabled, SetDefaultResponderEnabled)
DOUBLE_TEXT(GetDefaultResponderURL, SetDefaultResponderURLA, Text)

DOUBLE_NUMBER(GetUntrustedCertBehavior, SetUntrustedCertBehavior)
DOUBLE_SWITCH(GetTreatUnknownAsError, SetTreatUnknownAsError)

DOUBLE_SWITCH(GetEnableCache, SetEnableCache)
DOUBLE_NUMBER(GetMaxCacheLife, SetMaxCacheLife)
DOUBLE_NUMBER(GetResponderSkew, SetResponderSkew)

DOUBLE_SWITCH(GetSelfSignedResponseNotifications, SetSelfSignedResponseNotifications)
DOUBLE_SWITCH(GetGoodResponseNotifications, SetGoodResponseNotifications)
DOUBLE_SWITCH(GetRevokedResponseNofitications, SetRevokedResponseNotifications)
DOUBLE_SWITCH(GetUnknownResponseNotifications, SetUnknownResponseNotifications)
DOUBLE_SWITCH(GetErrorResponseNotifications, SetErrorResponseNotifications)
DOUBLE_NUMBER(GetAlertSpeed, SetAlertSpeed)
DOUBLE_NUMBER(GetAlertDuration, SetAlertDuration)

DOUBLE_SWITCH(GetLogDebugToFile, SetLogDebugToFile)
DOUBLE_SWITCH(GetLogErrorToFile, SetLogErrorToFile)
DOUBLE_SWITCH(GetLogUnknownToFile, SetLogUnknownToFile)
DOUBLE_SWITCH(GetLogRevokedToFile, SetLogRevokedToFile)
DOUBLE_SWITCH(GetLogGoodToFile, SetLogGoodToFile)
DOUBLE_SWITCH(GetLogDebugToEventLog, SetLogDebugToEventLog)
DOUBLE_SWITCH(GetLogErrorToEventLog, SetLogErrorToEventLog)
DOUBLE_SWITCH(GetLogUnknownToEventLog, SetLogUnknownToEventLog)
DOUBLE_SWITCH(GetLogRevokedToEventLog, SetLogRevokedToEventLog)
DOUBLE_SWITCH(GetLogGoodToEventLog, SetLogGoodToEventLog)
DOUBLE_SWITCH(GetIncludeBodyLogging, SetIncludeBodyLogging)
DOUBLE_SWITCH(GetUseUserHomeForLogging, SetUseUserHomeForLogging)
DOUBLE_TEXT_GETTER(GetUserHomeLogDir)
DOUBLE_TEXT(GetCustomLogDir, SetLogDirectoryA, Text)
DOUBLE_NUMBER(GetMaxLogSize, SetMaxLogSize)

DOUBLE_SWITCH(GetCRLCachingEnabled, SetCRLCachingEnabled)
DOUBLE_SWITCH(GetUseUserHomeForCRLs, SetUseUserHomeForCRLs)
DOUBLE_TEXT_GETTER(GetUserHomeCRLDir)
DOUBLE_TEXT(GetCustomCRLDir, SetCustomCRLDir, Text)

int32_t EnumCRLUpdates(StellconCRLUpdateCallback callback) {
    CallLog(__func__).Callback(reinterpret_cast<const void*>(callback)).Write();
    const auto entries = With([](State& state) { return state.working.crl_updates; });
    // Answers 1 only when there is a callback and it accepts every entry. The first callback
    // result of 0 stops the loop and answers 0. A null callback answers 0 without any call, and no
    // entries with a callback answers 1.
    int32_t delivered = Flag(callback != nullptr);
    for (const auto& [url, period] : entries) {
        if (callback != nullptr && callback(url.c_str(), TextLength(url), period) == 0) {
            delivered = 0;
            break;
        }
    }
    return Plain(__func__, delivered);
}

int32_t SetCRLUpdate(const char* url, int32_t period) {
    CallLog(__func__).Text(url).Number(period).Write();
    return With([&](State& state) {
        return Effect(state, "SetCRLUpdate", [&] {
            const std::u16string text = FromAnsi(url);
            // An empty URL is refused. A URL already listed gets its period replaced.
            if (text.empty())
                return false;
            state.working.crl_updates[text] = period;
            return true;
        });
    });
}

int32_t RemoveCRLUpdate(const char* url) {
    CallLog(__func__).Text(url).Write();
    return With([&](State& state) {
        return Effect(state, "RemoveCRLUpdate",
                      [&] { return state.working.crl_updates.erase(FromAnsi(url)) > 0; });
    });
}

int32_t EnumIssuerMappings(StellconCertCallback callback) {
    CallLog(__func__).Callback(reinterpret_cast<const void*>(callback)).Write();
    std::vector<CertIdentity> issuers;
    // One record per mapping, in the working copy's order.
    With([&](State& state) {
        for (const IssuerMapping& mapping : state.working.mappings)
            issuers.push_back(mapping.issuer);
    });
    return Plain(__func__, stellcon::DeliverRecords(issuers, callback));
}

int32_t EnumResponders(const char* store, const char* issuer, const char* public_key,
                       const char* serial, const char* display_name,
                       StellconResponderCallback callback) {
    CallLog(__func__)
        .Identity(store, issuer, public_key, serial, display_name)
        .Callback(reinterpret_cast<const void*>(callback))
        .Write();
    const CertIdentity named = IdentityFromTexts(store, issuer, public_key, serial, display_name);
    const auto urls = With([&](State& state) {
        const IssuerMapping* mapping = state.working.FindMapping(named);
        // An issuer without a mapping has no URLs, so the answer is 0. With no CRL entries, by
        // contrast, EnumCRLUpdates answers 1.
        return mapping == nullptr ? std::vector<std::u16string>() : mapping->urls;
    });
    int32_t delivered = Flag(callback != nullptr && !urls.empty());
    // Every callback gets the same record, built from the given texts, together with each URL in
    // rank order.
    const StellconCertRecord record = ToRecord(named);
    for (const std::u16string& url : urls) {
        if (callback != nullptr && callback(&record, url.c_str(), TextLength(url)) == 0) {
            delivered = 0;
            break;
        }
    }
    return Plain(__func__, delivered);
}

int32_t RemoveIssuerA(const char* store, const char* issuer, const char* public_key,
                      const char* serial, const char* display_name) {
    CallLog(__func__).Identity(store, issuer, public_key, serial, display_name).Write();
    const CertIdentity named = IdentityFromTexts(store, issuer, public_key, serial, display_name);
    return With([&](State& state) {
        return Effect(state, "RemoveIssuerA", [&] {
            // Removes every mapping whose issuer compares equal, and answers 0 when there was
            // none.
            return std::erase_if(state.working.mappings, [&](const IssuerMapping& mapping) {
                       return CompareCertIdentity(mapping.issuer, named) == 0;
                   }) > 0;
        });
    });
}

int32_t RemoveIssuerResponderA(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name, int32_t rank,
                               const char* url) {
    return RankEdit(__func__, store, issuer, public_key, serial, display_name, rank, url,
                    [](ScopeSettings& settings, IssuerMapping& mapping, size_t at) {
                        // When the last URL goes, erase_if drops every mapping left without URLs,
                        // not only this one.
                        mapping.urls.erase(mapping.urls.begin() + static_cast<std::ptrdiff_t>(at));
                        if (mapping.urls.empty())
                            std::erase_if(settings.mappings,
                                          [](const IssuerMapping& m) { return m.urls.empty(); });
                        return true;
                    });
}

int32_t DecreaseResponderRankA(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name, int32_t rank,
                               const char* url) {
    return RankEdit(__func__, store, issuer, public_key, serial, display_name, rank, url,
                    [](ScopeSettings&, IssuerMapping& mapping, size_t at) {
                        // Moves the URL one place toward the front. With {a, b, c}, rank 2 with b
                        // gives {b, a, c}, and rank 1 is refused.
                        if (at == 0)
                            return false;
                        std::swap(mapping.urls[at], mapping.urls[at - 1]);
                        return true;
                    });
}

int32_t IncreaseResponderRankA(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name, int32_t rank,
                               const char* url) {
    return RankEdit(__func__, store, issuer, public_key, serial, display_name, rank, url,
                    [](ScopeSettings&, IssuerMapping& mapping, size_t at) {
                        // Moves the URL one place toward the back. With {a, b, c}, rank 2 with b
                        // gives {a, c, b}, and the last rank is refused.
                        if (at + 1 >= mapping.urls.size())
                            return false;
                        std::swap(mapping.urls[at], mapping.urls[at + 1]);
                        return true;
                    });
}

int32_t SetIssuerResponderFromFileA(const char* issuer_file, const char* url, int32_t rank) {
    // Only logs. It changes no state and answers 1 unless forced.
    CallLog(__func__).Text(issuer_file).Text(url).Number(rank).Write();
    return Plain(__func__, 1);
}

int32_t SetIssuerResponderFromCertA(const char* store, const char* issuer, const char* public_key,
                                    const char* serial, const char* display_name, const char* url,
                                    int32_t rank) {
    CallLog(__func__)
        .Identity(store, issuer, public_key, serial, display_name)
        .Text(url)
        .Number(rank)
        .Write();
    const CertIdentity named = IdentityFromTexts(store, issuer, public_key, serial, display_name);
    const std::u16string text = FromAnsi(url);
    return With([&](State& state) {
        return Effect(state, "SetIssuerResponderFromCertA", [&] {
            IssuerMapping* mapping = state.working.FindMapping(named);
            // Works on a copy of the URLs, so a refused call leaves the mapping unchanged.
            std::vector<std::u16string> urls =
                mapping ? mapping->urls : std::vector<std::u16string>();
            const auto same = std::find(urls.begin(), urls.end(), text);
            if (text.empty())
                return false;
            // A rank from 1 to the count replaces the URL there, but is refused if the URL sits at
            // another rank. Rank -1 or count+1 appends a URL not yet listed. Every other rank, 0
            // included, is refused. With {a, b}: rank 1 with c gives {c, b}, rank 1 with b is
            // refused, and rank 3 or -1 with c gives {a, b, c}.
            if (rank >= 1 && static_cast<size_t>(rank) <= urls.size()) {
                const auto at = urls.begin() + (rank - 1);
                if (same != urls.end() && same != at)
                    return false;
                *at = text;
            } else if ((rank == -1 || static_cast<size_t>(rank) == urls.size() + 1) &&
                       same == urls.end()) {
                urls.push_back(text);
            } else {
                return false;
            }
            // An issuer without a mapping gets a new one at the end of the list.
            if (mapping != nullptr)
                mapping->urls = std::move(urls);
            else
                state.working.mappings.push_back(IssuerMapping{named, std::move(urls)});
            return true;
        });
    });
}

int32_t EnumTrustedCerts(StellconCertCallback callback) {
    CallLog(__func__).Callback(reinterpret_cast<const void*>(callback)).Write();
    const auto trusted = With([](State& state) { return state.working.trusted; });
    // An empty trusted list answers 1 with a callback and 0 without one. Otherwise the answer is
    // DeliverRecords' result.
    return Plain(__func__, trusted.empty() ? Flag(callback != nullptr)
                                           : stellcon::DeliverRecords(trusted, callback));
}

int32_t TrustCertFromFileA(const char* file) {
    CallLog(__func__).Text(file).Write();
    return Plain(__func__, 1);
}

int32_t TrustCertFromStoreExA(const char* store, const char* issuer, const char* public_key,
                              const char* serial) {
    CallLog(__func__).Text(store).Text(issuer).Text(public_key).Text(serial).Write();
    // Built with an empty display name, so only store, issuer, key and serial come from the
    // caller.
    const CertIdentity named = IdentityFromTexts(store, issuer, public_key, serial, "");
    return With([&](State& state) {
        return Effect(state, "TrustCertFromStoreExA", [&] {
            std::vector<CertIdentity>& trusted = state.working.trusted;
            // Searches the fixture's certificates for the first one in the same store whose
            // identity compares equal, and trusts that fixture record. A certificate already
            // trusted still answers 1 without being added twice. No match answers 0.
            for (const CertIdentity& cert : state.fixture.certs) {
                if (cert.store_name == named.store_name && CompareCertIdentity(cert, named) == 0) {
                    const bool listed = std::any_of(
                        trusted.begin(), trusted.end(),
                        [&](const CertIdentity& t) { return CompareCertIdentity(t, cert) == 0; });
                    if (!listed)
                        trusted.push_back(cert);
                    return true;
                }
            }
            return false;
        });
    });
}

int32_t RemoveCertExA(int32_t index) {
    CallLog(__func__).Number(index).Write();
    return With([index](State& state) {
        return Effect(state, "RemoveCertExA", [&] {
            std::vector<CertIdentity>& trusted = state.working.trusted;
            // A 0-based index into the trusted list, and any index out of range is refused.
            if (index < 0 || static_cast<size_t>(index) >= trusted.size())
                return false;
            trusted.erase(trusted.begin() + index);
            return true;
        });
    });
}

int32_t EnumSystemStores(StellconStoreCallback callback) {
    CallLog(__func__).Callback(reinterpret_cast<const void*>(callback)).Write();
    const auto stores = With([](State& state) { return state.fixture.stores; });
    // Like EnumResponders: no stores answers 0, and so does a null callback.
    int32_t delivered = Flag(callback != nullptr && !stores.empty());
    for (const std::u16string& name : stores) {
        if (callback != nullptr && callback(name.c_str(), TextLength(name)) == 0) {
            delivered = 0;
            break;
        }
    }
    return Plain(__func__, delivered);
}

int32_t EnumCertsInStoreA(const char* store, StellconCertCallback callback) {
    CallLog(__func__).Text(store).Callback(reinterpret_cast<const void*>(callback)).Write();
    std::vector<CertIdentity> certs;
    With([&](State& state) {
        for (const CertIdentity& cert : state.fixture.certs) {
            // Store names must match exactly. With no certificate found, no callback runs and the
            // answer is 0.
            if (cert.store_name == FromAnsi(store))
                certs.push_back(cert);
        }
    });
    return Plain(__func__, certs.empty() ? 0 : stellcon::DeliverRecords(certs, callback));
}

int32_t EnumPKCertsInStore(StellconCertCallback callback) {
    CallLog(__func__).Callback(reinterpret_cast<const void*>(callback)).Write();
    // These come from the fixture's pkcert lines, and an empty list answers 0 without calling
    // back.
    const auto certs = With([](State& state) { return state.fixture.key_certs; });
    return Plain(__func__, certs.empty() ? 0 : stellcon::DeliverRecords(certs, callback));
}

int32_t TestDirForWritingA(const char* folder) {
    CallLog(__func__).Text(folder).Write();
    // Only logs and answers 1 unless forced; the folder is never touched.
    return Plain(__func__, 1);
}

int32_t TestResponder(const char* url) {
    CallLog(__func__).Text(url).Write();
    return Plain(__func__, 1);
}

int32_t ExportA(int32_t create_transform, const char* in_file_name, const char* out_file_name,
                int32_t export_server, int32_t export_default, int32_t include_stellcon,
                int32_t include_test_tool, int32_t include_settings, int32_t include_installer,
                int32_t include_monitor, int32_t tab_general, int32_t tab_responders,
                int32_t tab_trust, int32_t tab_timing, int32_t tab_notification,
                int32_t tab_logging, int32_t tab_crl_cache) {
    // Every argument is logged in parameter order. Nothing is exported, and the answer is 1 unless
    // forced.
    CallLog(__func__)
        .Number(create_transform)
        .Text(in_file_name)
        .Text(out_file_name)
        .Number(export_server)
        .Number(export_default)
        .Number(include_stellcon)
        .Number(include_test_tool)
        .Number(include_settings)
        .Number(include_installer)
        .Number(include_monitor)
        .Number(tab_general)
        .Number(tab_responders)
        .Number(tab_trust)
        .Number(tab_timing)
        .Number(tab_notification)
        .Number(tab_logging)
        .Number(tab_crl_cache)
        .Write();
    return Plain(__func__, 1);
}

}  // extern "C"
