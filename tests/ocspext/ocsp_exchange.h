#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <string>

#include "ocspext/http_request.h"
#include "platform/crypt/openssl_ptr.h"

namespace ocspext_test {

// A request for the status of `cert` under `issuer` (SHA-1 id).
platform::crypt::OcspRequestPtr MakeRequest(X509* cert, X509* issuer);

// Sends `request` to host:port over the project's connect BIO (TLS when asked) and returns the
// response; the exchange record keeps the HTTP status.
platform::crypt::OcspResponsePtr Exchange(const std::string& host, int port,
                                          const std::string& path, OCSP_REQUEST* request,
                                          ocspext::HttpExchange* exchange, bool tls = false,
                                          long timeout_ms = 5000);

}  // namespace ocspext_test
