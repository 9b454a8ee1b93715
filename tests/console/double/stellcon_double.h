#pragma once

// The test double of libstellcon.so, for tests of the console's windows. It exports the same
// functions (stellcon.h) and keeps what the real library keeps: a working copy of one scope's
// settings and the settings stored for each scope, which the loads and saves move between. It
// is built as <build>/tests/console/double/libstellcon.so (the target stellcon_double).
//
// Environment (read at every call):
//   STELLCON_DOUBLE_FIXTURE  the world the double starts from; read again whenever its path,
//                            size or modification time changes, which also forgets every change
//                            the calls made (the scope last loaded stays the one the working
//                            copy belongs to)
//   STELLCON_DOUBLE_STATE    file that the double rewrites after every call that changes the
//                            working copy or a scope's stored settings (see below)
//   STELLCON_DOUBLE_LOG      file to which each call is appended as one line, "Name(args)": what
//                            the library was asked, for the calls that change nothing
//
// The call log. Arguments in order, separated by ", ":
//   texts       "..." with \" and \\ escaped and control characters as \xNN; NULL for none
//   numbers     decimal (Booleans as passed: -1 or 0)
//   buffers     "buffer", or NULL for the length call of a string getter
//   callbacks   "callback", or NULL
//   passwords   "***" (SetProxyPasswordA never logs what it was given; NULL stays NULL)
//
// The fixture: UTF-8 text, one entry a line; empty lines and lines starting with '#' are skipped.
// Words are separated by one space; the last field of each entry takes the rest of the line.
// The world:
//   result <Function> <number>   what <Function> returns (getters answer from value and text);
//                                a result of 0 also keeps the call from changing anything
//   tab <Name> <number>          what IsTabEnabledA(<Name>) returns
//   store <name>                 a system store, in EnumSystemStores order
//   cert <record>                a certificate of the store named in its record
//                                (EnumCertsInStoreA; found by TrustCertFromStoreExA)
//   pkcert <record>              a certificate with a private key (EnumPKCertsInStore)
// The settings stored for every scope, which are also the working copy before the first load:
//   value <Getter> <number>      a Boolean or number getter (a Boolean reads 1 for non-zero)
//   text <Getter> <text>         a string getter; an empty text is "no value"
//   trusted <record>             a trusted VA, in list order (EnumTrustedCerts)
//   signing <record>             the request-signing certificate (GetRequestSigningCert)
//   mapping <url> <record>       a responder of an issuer: responders in rank order, issuers in
//                                the order they first appear (EnumIssuerMappings, EnumResponders)
//   crl <period> <url>           a CRL update entry (EnumCRLUpdates, in URL order)
// A <record> is the five texts of a certificate record separated by '|':
//   certStore|displayName|subjectPublicKey|issuerName|serialNumber     (an empty field: length 0)
// In texts and records a backslash takes the next character as it is ("\\"), or stands for a
// line break ("\n", "\r").
//
// The state file: "held <scope>" when a load has made the working copy a scope's settings
// ("CurrentUser", "Default", "SystemUser"), then "[working]" and the working copy's settings, then
// "[stored <scope>]" and each scope's stored settings, all as fixture entries.
//
// Without an entry:
//   - IsAdmin, IsOnlyServer, IsOnlyDesktop, IsDebugBuild, IsDefaultSettings and every getter
//     give 0 (string getters: no value); IsTabEnabledA gives 1;
//   - every other function gives 1, except: EnumPKCertsInStore 0 without a pkcert entry;
//     TrustCertFromStoreExA 0 when no cert entry of that store has the issuer, public key and
//     serial; the rank and removal calls 0 when the issuer, rank, URL or position is not there
//     (as in the real library; an empty URL or one the issuer has at another rank is refused);
//     EnumResponders and EnumCertsInStoreA 0 when there is nothing to enumerate; a save of a
//     scope other than the one last loaded 0 (as in the real library).
//
// Calls change the double's state as the real library changes its own:
//   - LoadCurrentUser, LoadDefault, LoadSystemUser make the working copy that scope's stored
//     settings; SaveCurrentUser, SaveDefault, SaveSystemUser store the working copy as that
//     scope's; ResetCurrentUserToDefaults makes the current user's stored settings the defaults';
//   - a setter writes the value its getter reads (Booleans as 1 or 0; SetLogDirectoryA writes
//     GetCustomLogDir, SetProxyNameA GetProxyName, SetRevokedResponseNotifications
//     GetRevokedResponseNofitications, and so on); a NULL text keeps the value;
//   - SetIssuerResponderFromCertA, RemoveIssuerA, RemoveIssuerResponderA,
//     DecreaseResponderRankA and IncreaseResponderRankA edit the mappings by rank (the issuer
//     compared by issuer, public key and serial); SetIssuerResponderFromFileA and
//     TrustCertFromFileA read no file and change nothing;
//   - TrustCertFromStoreExA appends the matching cert entry to the trusted list (with its store
//     name), RemoveCertExA removes by position, SetRequestSigningCertExA replaces the signing
//     record, SetCRLUpdate and RemoveCRLUpdate edit the CRL entries.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/cert_identity.h"

namespace stellcon_double {

struct IssuerMapping {
    CertIdentity issuer;
    std::vector<std::u16string> urls;
    bool operator==(const IssuerMapping&) const = default;
};

// The settings of one scope: the working copy, or what a scope has stored.
struct ScopeSettings {
    std::map<std::string, int32_t, std::less<>> values;
    std::map<std::string, std::u16string, std::less<>> texts;
    std::vector<CertIdentity> trusted;
    std::optional<CertIdentity> signing;
    std::vector<IssuerMapping> mappings;
    std::map<std::u16string, int32_t> crl_updates;

    // The mapping of an issuer (issuer, public key and serial compared), or none.
    IssuerMapping* FindMapping(const CertIdentity& issuer);
    // A number or Boolean getter's value (0 when there is none).
    int32_t Value(std::string_view getter) const;
    // A string getter's value (empty when there is none).
    std::u16string Text(std::string_view getter) const;
    bool operator==(const ScopeSettings&) const = default;
};

inline constexpr char kCurrentUserScope[] = "CurrentUser";
inline constexpr char kDefaultScope[] = "Default";
inline constexpr char kSystemUserScope[] = "SystemUser";

// What the fixture says.
struct Fixture {
    std::map<std::string, int32_t, std::less<>> results;
    std::map<std::u16string, int32_t, std::less<>> tabs;
    std::vector<std::u16string> stores;
    std::vector<CertIdentity> certs;
    std::vector<CertIdentity> key_certs;
    ScopeSettings settings;
};

// The library's state: the fixture's world, the working copy and each scope's stored settings.
struct State {
    Fixture fixture;
    std::optional<std::string> held;  // the scope last loaded
    ScopeSettings working;
    std::map<std::string, ScopeSettings, std::less<>> stored;

    // The state the fixture describes: every scope stores its settings, nothing is loaded.
    static State From(Fixture fixture);
    // The same library: the same scope loaded, working copy and stored settings (the world
    // aside).
    bool operator==(const State& other) const {
        return held == other.held && working == other.working && stored == other.stored;
    }
};

// Reads a fixture text; lines that are not entries are skipped.
Fixture ParseFixture(std::string_view text);

// "certStore|displayName|subjectPublicKey|issuerName|serialNumber".
CertIdentity ParseRecord(std::string_view text);

// The state file's text, and the state read back from it (its world left empty).
std::string FormatState(const State& state);
State ParseState(std::string_view text);

// For test messages.
void PrintTo(const State& state, std::ostream* out);
void PrintTo(const ScopeSettings& settings, std::ostream* out);

}  // namespace stellcon_double
