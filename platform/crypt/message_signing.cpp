/*
 * Signs data with the signer certificate's private key into a detached PKCS#7 SignedData, and
 * returns the encoding of the SignedData alone.
 */
#include "platform/crypt/message_signing.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include "platform/crypt/private_key.h"

namespace platform::crypt {

Result<Bytes> SignDetachedBare(const Certificate& signer, std::span<const uint8_t> data) {
    auto key = AcquirePrivateKey(signer, true);
    if (!key)
        return Result<Bytes>::Fail(key.error());
    // PKCS7_PARTIAL makes PKCS7_sign return an unfinished structure, so the signer can be added
    // with SHA-1 before PKCS7_final hashes the content.
    constexpr int kFlags = PKCS7_DETACHED | PKCS7_NOATTR | PKCS7_NOCERTS | PKCS7_BINARY |
                           PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
    X509Ptr cert = signer.CopyX509();
    Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, kFlags));
    if (!p7 ||
        PKCS7_sign_add_signer(p7.get(), cert.get(), key->get(), EVP_sha1(), kFlags) == nullptr) {
        // Clears OpenSSL's error queue so these errors do not show up in later calls on this
        // thread.
        ERR_clear_error();
        return Result<Bytes>::Fail(kNteBadKey);
    }
    BioPtr content(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!content || PKCS7_final(p7.get(), content.get(), kFlags) != 1) {
        ERR_clear_error();
        return Result<Bytes>::Fail(kNteBadData);
    }
    unsigned char* der = nullptr;
    // Encoding p7->d.sign instead of the whole PKCS7 leaves out the outer ContentInfo; `owned`
    // frees der once it has been copied.
    int len = i2d_PKCS7_SIGNED(p7->d.sign, &der);
    if (len <= 0)
        return Result<Bytes>::Fail(kCryptEAsn1Error);
    OpensslBytes owned(der);
    return Bytes(der, der + len);
}

}  // namespace platform::crypt
