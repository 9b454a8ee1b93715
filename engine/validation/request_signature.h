#pragma once

#include <openssl/ocsp.h>

#include <optional>
#include <span>

#include "platform/crypt/certificate.h"

// The pieces of an OCSP request signature that is made outside OpenSSL (by CryptSignMessage)
// and set into the request afterwards.
namespace engine {

// The DER of the request's tbsRequest: the bytes the signature covers.
std::optional<platform::crypt::Bytes> EncodeTbsRequest(OCSP_REQUEST* request);

// The encrypted digest of the first SignerInfo of a bare PKCS#7 SignedData (no ContentInfo).
std::optional<platform::crypt::Bytes> SignatureFromSignedData(std::span<const uint8_t> signed_data);

// A new request of `tbs_request` with the optionalSignature: sha1WithRSAEncryption (NULL
// parameters), the signature, and the signer's certificate; nullptr when it cannot be made.
OCSP_REQUEST* AttachSignature(std::span<const uint8_t> tbs_request,
                              std::span<const uint8_t> signature,
                              std::span<const uint8_t> signer_certificate);

}  // namespace engine
