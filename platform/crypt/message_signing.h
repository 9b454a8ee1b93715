#pragma once

#include <span>

#include "platform/crypt/certificate.h"

namespace platform::crypt {

// CryptSignMessage as the OCSP request signing calls it: a detached PKCS#7 SignedData with one
// SignerInfo over SHA-1, no authenticated attributes, no certificates, and output without the
// outer ContentInfo (CRYPT_MESSAGE_BARE_CONTENT_OUT_FLAG). The key is the certificate's own
// (AcquirePrivateKey); without one it fails with that call's error.
Result<Bytes> SignDetachedBare(const Certificate& signer, std::span<const uint8_t> data);

}  // namespace platform::crypt
