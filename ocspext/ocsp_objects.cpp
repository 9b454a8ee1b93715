/*
 * Registers the system's OCSP object ids and extra OCSP error reason texts with OpenSSL once per
 * process. InitOcspExtensions does this under std::call_once and caches the combined result.
 * PackedCrlNid reads an atomic that stays NID_undef until that registration has run.
 */
#include "ocspext/ocsp_objects.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <atomic>
#include <mutex>

#include "ocspext/ocsp_errors.h"

namespace ocspext {
namespace {

// OpenSSL keeps pointers to these tables: they live as long as the process.
ERR_STRING_DATA g_reason_texts[] = {
    {ERR_PACK(0, 0, kReasonUnsupportedResponseType), "unsupported response type"},
    {ERR_PACK(0, 0, kReasonServerReadError), "server read error"},
    {ERR_PACK(0, 0, kReasonServerWriteError), "server write error"},
    {ERR_PACK(0, 0, kReasonServerResponseParseError), "server response parse error"},
    {ERR_PACK(0, 0, kReasonServerResponseError), "server response error"},
    {ERR_PACK(0, 0, kReasonNoContent), "no content"},
    {ERR_PACK(0, 0, kReasonResponseTooLarge), "response too large"},
    {ERR_PACK(0, 0, kReasonExchangeTimedOut), "exchange timed out"},
    {ERR_PACK(0, 0, kReasonIssuerKeyMismatch), "signer does not hold the issuer key"},
    {ERR_PACK(0, 0, kReasonExchangeAbandoned), "exchange abandoned"},
    {0, nullptr},
};

// Reuses the NID when the dotted oid is already registered, so repeat registration neither fails
// nor duplicates it. Otherwise OBJ_create returns the new NID, or NID_undef on failure.
int CreateObject(const char* oid, const char* short_name, const char* long_name) {
    int nid = OBJ_txt2nid(oid);
    if (nid != NID_undef)
        return nid;
    return OBJ_create(oid, short_name, long_name);
}

// Written only inside call_once, whose completion makes the write visible to every caller that
// returns from it.
bool g_ok = false;
std::atomic<int> g_packed_crl_nid{NID_undef};

}  // namespace

bool InitOcspExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        bool ok = CreateObject(kTallowmereOid, "Tallowmere", "Tallowmere, Ltd.") != NID_undef;
        // `&& ok` comes last so each registration still runs after an earlier one failed.
        ok = CreateObject(kQuilletResponseOid, "twQuilletOCSPResponse",
                          "Tallowmere Quillet OCSP Response") != NID_undef &&
             ok;
        g_packed_crl_nid = CreateObject(kPackedCrlResponseOid, kPackedCrlResponseShortName,
                                        "Tallowmere PackedCRL OCSP Response");
        ok = g_packed_crl_nid != NID_undef && ok;
        ok = ERR_load_strings(ERR_LIB_OCSP, g_reason_texts) == 1 && ok;
        g_ok = ok;
    });
    return g_ok;
}

int PackedCrlNid() {
    return g_packed_crl_nid;
}

}  // namespace ocspext
