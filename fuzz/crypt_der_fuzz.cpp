// Certificates and names from untrusted bytes: decoding, the CryptoAPI name strings, the serial
// order and the issuer test must hold up against any input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/name_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    (void)platform::crypt::X500NameString(bytes);
    auto cert = platform::crypt::Certificate::FromDer(bytes);
    if (!cert)
        return 0;
    (void)platform::crypt::X500NameString(X509_get_subject_name(cert->x509()));
    (void)platform::crypt::SimpleNameString(X509_get_issuer_name(cert->x509()));
    (void)platform::crypt::DisplayName(*cert);
    (void)cert->SerialNumber();
    (void)cert->PublicKeyBits();
    (void)cert->CompareTimeValidity(0);
    (void)platform::crypt::IsIssuerOf(*cert, *cert);
    return 0;
}
