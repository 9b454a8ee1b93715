/*
 * Checks whether a URL answers as an OCSP responder. A request for a made-up certificate is built
 * and sent through the engine's responder transport, using the proxy and socket time-out from a
 * settings snapshot. Any response that comes back counts as success. Until the request takes
 * ownership of the certificate id, OpenSSL smart pointers own the request's parts.
 */
#include "console/libstellcon/responder_probe.h"

#include <openssl/err.h>

#include "common/settings/proxy_endpoint.h"
#include "common/settings/settings_editor.h"
#include "engine/validation/ocsp_transport.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/text.h"

namespace stellcon {
namespace {

using Asn1IntegerPtr =
    std::unique_ptr<ASN1_INTEGER, platform::crypt::OpensslDeleter<ASN1_INTEGER_free>>;
using BitStringPtr =
    std::unique_ptr<ASN1_BIT_STRING, platform::crypt::OpensslDeleter<ASN1_BIT_STRING_free>>;
using NamePtr = std::unique_ptr<X509_NAME, platform::crypt::OpensslDeleter<X509_NAME_free>>;

// A request for serial 1 of an issuer with an empty name and a one-byte key.
platform::crypt::OcspRequestPtr ProbeRequest() {
    // The name, key and serial stay owned by these pointers and are freed on return on every path.
    NamePtr name(X509_NAME_new());
    BitStringPtr key(ASN1_BIT_STRING_new());
    Asn1IntegerPtr serial(ASN1_INTEGER_new());
    unsigned char key_byte = 0;
    // A failure to allocate or set any part returns null, which ProbeResponder reports as a failed
    // probe.
    if (!name || !key || !serial || ASN1_BIT_STRING_set(key.get(), &key_byte, 1) != 1 ||
        ASN1_INTEGER_set(serial.get(), 1) != 1)
        return nullptr;
    platform::crypt::OcspCertIdPtr id(
        OCSP_cert_id_new(EVP_sha1(), name.get(), key.get(), serial.get()));
    platform::crypt::OcspRequestPtr request(OCSP_REQUEST_new());
    if (!id || !request || OCSP_request_add0_id(request.get(), id.get()) == nullptr)
        return nullptr;
    // OCSP_request_add0_id takes ownership of the id on success, so releasing it here keeps it
    // from being freed twice.
    id.release();
    return request;
}

}  // namespace

bool ProbeResponder(std::u16string_view url, const settings::SettingsSnapshot& settings) {
    // A URL that IsResponderURL rejects fails at once, without any network traffic.
    if (!settings::IsResponderURL(url))
        return false;
    engine::ResponderRoute route;
    route.use_proxy = settings.GetUseProxy();
    route.proxy_host_port = settings::ProxyHostPort(settings);
    route.proxy_credential = settings::ProxyCredential(settings);
    route.socket_timeout = settings.GetSocketTimeout();
    platform::crypt::OcspRequestPtr request = ProbeRequest();
    if (!request)
        return false;
    engine::TransportFailure failure;
    platform::crypt::OcspResponsePtr response(engine::ExchangeWithResponder(
        platform::Utf16ToUtf8(url), route, engine::NetworkBudget(), request.get(), &failure));
    // Clears the thread's OpenSSL error queue, so errors left by the exchange do not surface in
    // later OpenSSL calls on this thread.
    ERR_clear_error();
    return response != nullptr;
}

}  // namespace stellcon
