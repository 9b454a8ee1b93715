/*
 * Sends one OCSP request over HTTP to one responder and returns the decoded response, or nullptr
 * with the reason in *failure. The responder URL is split first. With a proxy, the host and port
 * are swapped for the proxy's and the absolute URL becomes the path. The network budget is then
 * checked, the next exchange's bounds are taken, the connection is opened and the request is
 * posted. Every failing exit goes through one helper that sets the code and adds a flag.
 */
#include "engine/validation/ocsp_transport.h"

#include <openssl/err.h>

#include <chrono>
#include <memory>

#include "engine/validation/message_ids.h"
#include "ocspext/connect_bio.h"
#include "ocspext/http_request.h"
#include "ocspext/ocsp_errors.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/text.h"

namespace engine {
namespace {

using namespace result_flags;

void FreeOpensslString(char* text) {
    OPENSSL_free(text);
}
using OpensslString = std::unique_ptr<char, platform::crypt::OpensslDeleter<FreeOpensslString>>;

}  // namespace

OCSP_RESPONSE* ExchangeWithResponder(const std::string& url, const ResponderRoute& route,
                                     const NetworkBudget& network, OCSP_REQUEST* request,
                                     TransportFailure* failure) {
    *failure = TransportFailure{};
    // Keeps any line or posted value already set, so each exit is a single return of nullptr.
    auto fail = [&](uint32_t code, uint32_t flag) -> OCSP_RESPONSE* {
        failure->code = code;
        failure->flags |= flag;
        return nullptr;
    };

    char* raw_host = nullptr;
    char* raw_port = nullptr;
    char* raw_path = nullptr;
    int tls = 0;
    if (OCSP_parse_url(url.c_str(), &raw_host, &raw_port, &raw_path, &tls) != 1)
        return fail(kResultError, kBadResponderUrl);
    // These owners free the three strings from OCSP_parse_url on every return; their text is
    // copied first so the proxy branch can overwrite host, port and path.
    OpensslString url_host(raw_host), url_port(raw_port), url_path(raw_path);
    std::string host = url_host.get();
    std::string port = url_port.get();
    std::string path = url_path.get();

    ocspext::HttpExchange exchange;
    if (route.use_proxy) {
        if (route.proxy_host_port.empty()) {
            failure->line = msg::kProxyMissing;
            return fail(kResultError, kProxyError);
        }
        // The proxy takes the absolute URL, also for an https responder (no TLS to the proxy).
        path = url;
        std::string proxy = platform::Utf16ToUtf8(route.proxy_host_port);
        // Example: "px:8080" gives host "px" and port "8080"; "px" gives an empty port; ":8080"
        // gives an empty host, which is rejected below.
        size_t colon = proxy.find(':');
        host = proxy.substr(0, colon);
        port = colon == std::string::npos ? std::string() : proxy.substr(colon + 1);
        if (host.empty()) {
            failure->line = msg::kProxyUnparsable;
            return fail(kResultError, kProxyError);
        }
        // The connection to the proxy is always plain, even when the URL said https.
        tls = 0;
        exchange.credential = route.proxy_credential;
    }

    // The route's time-out bounds each wait; the budget bounds the whole exchange.
    if (network.Spent()) {
        // The error queue records whether the budget was abandoned or ran out, and the result is
        // kResultUnknown, as for a failed connect.
        ocspext::RaiseError("SendRequest", ERR_LIB_OCSP,
                            network.Abandoned() ? ocspext::kReasonExchangeAbandoned
                                                : ocspext::kReasonExchangeTimedOut);
        return fail(kResultUnknown, kNetworkError);
    }
    const ocspext::ExchangeBounds bounds = network.NextExchange();
    // The time left is rounded up to whole milliseconds, so 2.3 ms left becomes 3 rather than 2.
    exchange.deadline = std::chrono::ceil<std::chrono::milliseconds>(
        bounds.deadline - std::chrono::steady_clock::now());
    platform::crypt::BioPtr bio =
        ocspext::NewResponderBio(host, port, tls != 0, route.socket_timeout, bounds);
    if (!bio || BIO_do_connect(bio.get()) <= 0)
        return fail(kResultUnknown, kNetworkError);

    OCSP_RESPONSE* response = ocspext::PostOcspRequest(bio.get(), path.c_str(), request, &exchange);
    if (response != nullptr)
        return response;
    failure->posted = true;
    failure->http_status = exchange.status;
    // HTTP 407 (proxy authentication required) is flagged as a proxy error. Any other status,
    // including 0 when no HTTP answer came, is flagged as no response.
    return fail(kResultError, exchange.status == 407 ? kProxyError : kNoResponse);
}

}  // namespace engine
