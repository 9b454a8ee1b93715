/*
 * Makes a version 2 CRL for an issuer certificate and key, revoking each given serial at
 * this_update, and signs it with SHA-256. Every failing step returns an empty vector, and the
 * unique_ptr holders free the CRL and both times on each return.
 */
#pragma once

// Builds and signs CRLs through the OpenSSL API, in the order the serials are given (which
// `openssl ca` would sort), for large and unsorted lists.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stwtest {

// serials: big-endian magnitudes (positive serials). Returns the DER, empty on failure.
inline std::vector<uint8_t> BuildSignedCrl(X509* issuer, EVP_PKEY* key,
                                           const std::vector<std::vector<uint8_t>>& serials,
                                           int64_t this_update, int64_t next_update) {
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> last(ASN1_TIME_set(nullptr, this_update),
                                                               ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(ASN1_TIME_set(nullptr, next_update),
                                                               ASN1_TIME_free);
    // The set1 calls copy the times, so last and next stay owned here and are freed by their
    // holders.
    if (!crl || !last || !next || !X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) ||
        !X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer)) ||
        !X509_CRL_set1_lastUpdate(crl.get(), last.get()) ||
        !X509_CRL_set1_nextUpdate(crl.get(), next.get()))
        return {};
    for (const auto& magnitude : serials) {
        X509_REVOKED* entry = X509_REVOKED_new();
        BIGNUM* bn = BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        // The serial is copied into the entry, so serial and bn are freed after every entry; add0
        // hands the entry itself to the CRL only when it succeeds.
        const bool ok = entry && serial && X509_REVOKED_set_serialNumber(entry, serial) &&
                        X509_REVOKED_set_revocationDate(entry, last.get()) &&
                        X509_CRL_add0_revoked(crl.get(), entry);
        ASN1_INTEGER_free(serial);
        BN_free(bn);
        if (!ok) {
            // Reached only when the entry was not added, so it is still owned here.
            X509_REVOKED_free(entry);
            return {};
        }
    }
    if (!X509_CRL_sign(crl.get(), key, EVP_sha256()))
        return {};
    // The first call, with a null buffer, gives the length; the second writes the DER and moves p
    // past it.
    const int size = i2d_X509_CRL(crl.get(), nullptr);
    if (size <= 0)
        return {};
    std::vector<uint8_t> der(static_cast<size_t>(size));
    unsigned char* p = der.data();
    i2d_X509_CRL(crl.get(), &p);
    return der;
}

}  // namespace stwtest
