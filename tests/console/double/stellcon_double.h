#pragma once

// The test double of libstellcon.so, for tests of the console's windows. It exports the same
// functions (stellcon.h), logs every call, and answers from a fixture file. It is built as
// <build>/console/libstellcon/double/libstellcon.so (the target stellcon_double).
//
// Environment (both read at every call):
//   STELLCON_DOUBLE_LOG      file to which each call is appended as one line, "Name(args)"
//   STELLCON_DOUBLE_FIXTURE  fixture file; read again whenever its path, size or modification
//                            time changes, which also forgets every change the calls made
//
// The call log. Arguments in order, separated by ", ":
//   texts       "..." with \" and \\ escaped and control characters as \xNN; NULL for none
//   numbers     decimal (Booleans as passed: -1 or 0)
//   buffers     "buffer", or NULL for the length call of a string getter
//   callbacks   "callback", or NULL
//   passwords   "***" (SetProxyPasswordA never logs what it was given; NULL stays NULL)
// For example: SetDefaultResponderURLA("http://ocsp.example/")  GetProxyHost(NULL)
//   EnumResponders("CA", "3011", "04AB", "01", "Issuing CA", callback)  RemoveCertExA(2)
//
// The fixture: UTF-8 text, one entry a line; empty lines and lines starting with '#' are skipped.
// Words are separated by one space; the last field of each entry takes the rest of the line.
//   result <Function> <number>   what <Function> returns (getters answer from value and text);
//                                a result of 0 also keeps the call from changing anything
//   value <Getter> <number>      a Boolean or number getter (a Boolean reads 1 for non-zero)
//   text <Getter> <text>         a string getter; an empty text is "no value"
//   tab <Name> <number>          what IsTabEnabledA(<Name>) returns
//   store <name>                 a system store, in EnumSystemStores order
//   cert <record>                a certificate of the store named in its record
//                                (EnumCertsInStoreA; found by TrustCertFromStoreExA)
//   pkcert <record>              a certificate with a private key (EnumPKCertsInStore)
//   trusted <record>             a trusted VA, in list order (EnumTrustedCerts)
//   signing <record>             the request-signing certificate (GetRequestSigningCert)
//   mapping <url> <record>       a responder of an issuer: responders in rank order, issuers in
//                                the order they first appear (EnumIssuerMappings, EnumResponders)
//   crl <period> <url>           a CRL update entry (EnumCRLUpdates, in URL order)
// A <record> is the five texts of a certificate record separated by '|':
//   certStore|displayName|subjectPublicKey|issuerName|serialNumber     (an empty field: length 0)
//
// Without an entry:
//   - IsAdmin, IsOnlyServer, IsOnlyDesktop, IsDebugBuild, IsDefaultSettings and every getter
//     give 0 (string getters: no value); IsTabEnabledA gives 1;
//   - every other function gives 1, except: EnumPKCertsInStore 0 without a pkcert entry;
//     TrustCertFromStoreExA 0 when no cert entry of that store has the issuer, public key and
//     serial; the rank and removal calls 0 when the issuer, rank, URL or position is not there
//     (as in the real library; an empty URL or one the issuer has at another rank is refused);
//     EnumResponders and EnumCertsInStoreA 0 when there is nothing to enumerate.
//
// Calls change the double's state as the real library changes its working copy:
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
// Load*, Save* and ResetCurrentUserToDefaults change nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cert_identity.h"

namespace stellcon_double {

struct IssuerMapping {
    CertIdentity issuer;
    std::vector<std::u16string> urls;
};

// What the fixture says, and what the calls changed since it was read.
struct Fixture {
    std::map<std::string, int32_t, std::less<>> results;
    std::map<std::string, int32_t, std::less<>> values;
    std::map<std::string, std::u16string, std::less<>> texts;
    std::map<std::u16string, int32_t, std::less<>> tabs;
    std::vector<std::u16string> stores;
    std::vector<CertIdentity> certs;
    std::vector<CertIdentity> key_certs;
    std::vector<CertIdentity> trusted;
    std::optional<CertIdentity> signing;
    std::vector<IssuerMapping> mappings;
    std::map<std::u16string, int32_t> crl_updates;

    // The mapping of an issuer (issuer, public key and serial compared), or none.
    IssuerMapping* FindMapping(const CertIdentity& issuer);
};

// Reads a fixture text; lines that are not entries are skipped.
Fixture ParseFixture(std::string_view text);

// "certStore|displayName|subjectPublicKey|issuerName|serialNumber".
CertIdentity ParseRecord(std::string_view text);

}  // namespace stellcon_double
