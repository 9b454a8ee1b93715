/*
 * Test helpers that build a one-certificate OCSP request and post it to a responder through
 * ocspext's connect BIO. They return the decoded response, or null when building, connecting or
 * posting fails.
 */
#include "tests/ocspext/ocsp_exchange.h"

#include <gtest/gtest.h>

#include "ocspext/connect_bio.h"

namespace ocspext_test {

platform::crypt::OcspRequestPtr MakeRequest(X509* cert, X509* issuer) {
    platform::crypt::OcspRequestPtr request(OCSP_REQUEST_new());
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
    // On any failure the id is freed here, because OCSP_request_add0_id only takes ownership when
    // it succeeds; the request pointer frees itself.
    if (!request || id == nullptr || OCSP_request_add0_id(request.get(), id) == nullptr) {
        ADD_FAILURE() << "cannot build the request";
        OCSP_CERTID_free(id);
        return nullptr;
    }
    return request;
}

platform::crypt::OcspResponsePtr Exchange(const std::string& host, int port,
                                          const std::string& path, OCSP_REQUEST* request,
                                          ocspext::HttpExchange* exchange, bool tls,
                                          long timeout_ms) {
    platform::crypt::BioPtr bio =
        ocspext::NewResponderBio(host, std::to_string(port), tls, timeout_ms);
    // A BIO that cannot be created or connected returns null before anything is posted, so
    // exchange is left untouched on this path.
    if (!bio || BIO_do_connect(bio.get()) <= 0)
        return nullptr;
    return platform::crypt::OcspResponsePtr(
        ocspext::PostOcspRequest(bio.get(), path.c_str(), request, exchange));
}

}  // namespace ocspext_test
