#pragma once

#include <openssl/bio.h>
#include <openssl/ocsp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The OCSP request over HTTP/1.0: one POST of a DER request with a Host header and an optional
// Basic proxy credential, the reply read to the end of the connection.
namespace ocspext {

// A reply larger than this is refused: no responder sends that much for one request.
inline constexpr size_t kMaxHttpResponseBytes = 4 * 1024 * 1024;
// The whole exchange ends by then, however slowly a peer keeps sending; checked between
// receives, each of which the connect BIO's time-out and bounds limit. The OCSP client passes
// what is left of its exchange's bounds instead.
inline constexpr std::chrono::milliseconds kDefaultExchangeDeadline{60000};
// The status line is looked for in this many bytes.
inline constexpr size_t kMaxStatusLineBytes = 512;
inline constexpr int kReadChunkBytes = 1024;

struct HttpExchange {
    std::string credential;  // in: Base64 "user:password" for Proxy-Authorization; empty: none
    int32_t status = 0;      // out: the HTTP status, 0 when no status line was read
    std::chrono::milliseconds deadline = kDefaultExchangeDeadline;  // in
};

// Posts `request` to `path` (a relative path, or the absolute URL when talking to a proxy) and
// returns the decoded response, or nullptr with the reason in OpenSSL's error queue.
OCSP_RESPONSE* OCSP_sendreq_bio(BIO* bio, const char* path, OCSP_REQUEST* request,
                                HttpExchange* exchange);

// The reply half: everything the peer sent, parsed into the response.
OCSP_RESPONSE* ParseOcspHttpResponse(const unsigned char* data, size_t length,
                                     HttpExchange* exchange);

}  // namespace ocspext
