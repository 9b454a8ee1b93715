#pragma once

#include <openssl/evp.h>

#include "platform/crypt/certificate.h"

// Private keys live as PEM files ("<thumbprint>.key", mode 0600) beside their certificates in a
// store folder, readable only by the owner; they are read with the calling thread's rights.
namespace platform::crypt {

inline constexpr size_t kMaxPrivateKeyFileSize = 64 * 1024;

// Writes the key beside a certificate that a store folder holds (Certificate::origin()).
ErrorCode StorePrivateKey(const Certificate& cert, const EVP_PKEY* key);

// CryptAcquireCertificatePrivateKey: the certificate's key; with `compare_key`
// (CRYPT_ACQUIRE_COMPARE_KEY_FLAG) a key whose public half is not the certificate's fails with
// NTE_BAD_PUBLIC_KEY. No key file: CRYPT_E_NO_KEY_PROPERTY; an unreadable one: its error.
Result<EvpPkeyPtr> AcquirePrivateKey(const Certificate& cert, bool compare_key);

}  // namespace platform::crypt
