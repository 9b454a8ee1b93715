/*
 * Helpers for CRL tests that turn PEM files and hex text into OpenSSL objects held by unique_ptrs
 * with the matching free function. LoadCert and LoadKey each read one PEM object through a file
 * BIO, and give a null pointer when the file cannot be opened or parsed. CertWithSerial builds an
 * otherwise empty certificate, and ReadBytes copies a file's bytes into a vector.
 */
#pragma once

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace stwtest {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

inline X509Ptr LoadCert(const std::filesystem::path& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem.c_str(), "r"), BIO_free);
    // A null BIO skips the read and yields an empty X509Ptr. Otherwise the BIO is freed when bio
    // leaves scope, after the read is done.
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                   X509_free);
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline KeyPtr LoadKey(const std::filesystem::path& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem.c_str(), "r"), BIO_free);
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                  EVP_PKEY_free);
}

// A certificate that carries only a serial (hex), which is all a CRL lookup reads.
inline X509Ptr CertWithSerial(const std::string& hex) {
    X509Ptr cert(X509_new(), X509_free);
    BIGNUM* bn = nullptr;
    // With bn starting null, BN_hex2bn allocates it; for example, "1A" gives 26, which becomes the
    // serial.
    BN_hex2bn(&bn, hex.c_str());
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(cert.get(), serial);
    // X509_set_serialNumber stores a copy, so both temporaries are freed here.
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    return cert;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    const std::string s = ReadFileBytes(path);
    return {s.begin(), s.end()};
}

}  // namespace stwtest
