#pragma once

#include <openssl/ocsp.h>

#include <cstdint>
#include <string>

#include "engine/validation/network_budget.h"
#include "engine/validation/validation_result.h"

// One HTTP exchange of an OCSP request with a responder: directly, over TLS, or through the
// proxy. It logs nothing and needs no host, so a program that only probes a responder can use it.
namespace engine {

// How responders are reached.
struct ResponderRoute {
    bool use_proxy = false;
    std::u16string proxy_host_port;  // "host:port"; empty when there is no proxy host
    std::string proxy_credential;    // Base64 for Proxy-Authorization; empty: none is sent
    int32_t socket_timeout = 0;      // milliseconds, each wait; the budget bounds them all
};

// Why an exchange brought no response.
struct TransportFailure {
    uint32_t code = kResultUnknown;  // kResultUnknown or kResultError
    uint32_t flags = 0;              // result_flags
    uint32_t line = 0;               // the error line of an unusable proxy setting; 0 for none
    bool posted = false;             // the request went out and what came back was no response
    int http_status = 0;             // the status of that answer; 0 when it was not HTTP
};

// The response (the caller frees it), or nullptr with *failure saying why and the details in
// this thread's OpenSSL error queue. The exchange ends within the budget's next exchange.
OCSP_RESPONSE* ExchangeWithResponder(const std::string& url, const ResponderRoute& route,
                                     const NetworkBudget& network, OCSP_REQUEST* request,
                                     TransportFailure* failure);

}  // namespace engine
