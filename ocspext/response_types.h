#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "ocspext/packed_crl.h"
#include "ocspext/verify_flags.h"

// OCSP operations that dispatch on the response type: OpenSSL's basic response and PackedCRL.
// An unpacked response is an opaque pointer together with the NID of its type.
namespace ocspext {

// The responseBytes of an OCSP response, read through a mirror of the OCSPResponse layout
// because OpenSSL 3 has no getter for them.
struct ResponseBytes {
    int type_nid = NID_undef;  // NID_undef for a type OpenSSL does not know
    std::string type_name;     // the type's object name, or its dotted numbers
    std::vector<unsigned char> octets;
};
// 1 with the bytes, 0 when the response has none, -1 when it cannot be read.
int GetResponseBytes(OCSP_RESPONSE* response, ResponseBytes* bytes);

// The unpacked basic or PackedCRL response, or nullptr ("no response data", "unsupported response
// type"). *type is set whenever responseBytes exist.
void* UnpackResponse(OCSP_RESPONSE* response, int* type);
void FreeUnpackedResponse(void* unpacked, int type);

int FindStatusInUnpacked(void* unpacked, int type, OCSP_CERTID* id, int* status, int* reason,
                         ASN1_GENERALIZEDTIME** revoked_at, ASN1_GENERALIZEDTIME** this_update,
                         ASN1_GENERALIZEDTIME** next_update);

// Basic: OpenSSL's OCSP_check_nonce; PackedCRL: kNonceNotSupported; other types: 0.
inline constexpr int kNonceNotSupported = 4;
int CheckNonceInUnpacked(OCSP_REQUEST* request, void* unpacked, int type);

// A new non-critical id-pkix-ocsp-acceptableResponses extension listing the types (NIDs) in
// order; NID_undef and unknown entries are skipped. nullptr on failure.
X509_EXTENSION* NewAcceptableResponsesExtension(const int* types, int count);

// 2 among `certs`, 1 among the response's certificates, 0 none. The signer is not up-referenced.
int FindSignerOfUnpacked(X509** signer, void* unpacked, int type, STACK_OF(X509) * certs,
                         X509_STORE* store, unsigned long flags);

// 1 when the certificate carries id-pkix-ocsp-nocheck.
int SignerHasNoCheck(X509* cert);

// Basic: VerifyBasicResponse; PackedCRL: VerifyPackedCrl with `id`; other: 0.
int VerifyUnpacked(void* unpacked, int type, OCSP_CERTID* id, STACK_OF(X509) * certs,
                   X509_STORE* store, unsigned long flags);

// The system's basic-response verification under the responder policy (verify_flags.h).
int VerifyBasicResponse(OCSP_BASICRESP* response, STACK_OF(X509) * certs, X509_STORE* store,
                        unsigned long flags);

// The response in text: 1 printed, 0 a write failed or the type is unknown.
int PrintOcspResponse(BIO* out, OCSP_RESPONSE* response, unsigned long flags);

// Owns an unpacked response and frees it by its type.
class TypedResponse {
  public:
    TypedResponse() = default;
    explicit TypedResponse(OCSP_RESPONSE* response) : data_(UnpackResponse(response, &type_)) {}
    ~TypedResponse() { FreeUnpackedResponse(data_, type_); }
    TypedResponse(const TypedResponse&) = delete;
    TypedResponse& operator=(const TypedResponse&) = delete;

    void* get() const { return data_; }
    int type() const { return type_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    int type_ = NID_undef;
    void* data_ = nullptr;
};

}  // namespace ocspext
