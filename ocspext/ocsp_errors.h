#pragma once

#include <openssl/err.h>

#include <string>
#include <vector>

// The OCSP additions raise their failures into OpenSSL's per-thread error queue, as OpenSSL's own
// OCSP code does, so that the client can drain one queue into its log.
namespace ocspext {

// Reasons in OpenSSL's OCSP error space whose texts OpenSSL 3 no longer carries; registered by
// InitOcspExtensions. The numbers stay clear of OpenSSL's own OCSP reasons.
enum OcspExtReason : int {
    kReasonUnsupportedResponseType = 200,
    kReasonServerReadError = 201,
    kReasonServerWriteError = 202,
    kReasonServerResponseParseError = 203,
    kReasonServerResponseError = 204,
    kReasonNoContent = 205,
    kReasonResponseTooLarge = 206,
    kReasonExchangeTimedOut = 207,
    kReasonIssuerKeyMismatch = 208,
    kReasonExchangeAbandoned = 209,
};

// Raises one error under `function` (kept in the queue entry, which OpenSSL 3's own texts drop).
void RaiseError(const char* function, int library, int reason);
// The same with added text: the pieces are joined without separators.
void RaiseErrorWithData(const char* function, int library, int reason,
                        const std::vector<std::string>& data);

// Empties this thread's error queue into one line per entry:
// "error:<code>:<library>:<function>:<reason>[:<added text>]".
std::vector<std::string> DrainErrors();

}  // namespace ocspext
