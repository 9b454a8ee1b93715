#pragma once

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

// The PackedCRL OCSP response type: an issuer's revocation state as a bit map indexed by serial
// number, signed per segment. The DER layout is a wire format shared with responders.
namespace ocspext {

// OCSP_PACKEDCRL_HEADER ::= SEQUENCE {
//   version INTEGER OPTIONAL,            -- absent: version 1 (value 0)
//   signature AlgorithmIdentifier,       -- of every segment signature
//   issuer Name, authority Name,
//   thisUpdate GeneralizedTime, nextUpdate GeneralizedTime OPTIONAL,
//   minRevokedCertificate INTEGER, maxRevokedCertificate INTEGER,
//   packedCRLExtensions [0] EXPLICIT SEQUENCE OF Extension OPTIONAL }
struct OCSP_PACKEDCRL_HEADER {
    ASN1_INTEGER* version;
    X509_ALGOR* signature;
    X509_NAME* issuer;
    X509_NAME* authority;
    ASN1_GENERALIZEDTIME* thisUpdate;
    ASN1_GENERALIZEDTIME* nextUpdate;
    ASN1_INTEGER* minRevokedCertificate;
    ASN1_INTEGER* maxRevokedCertificate;
    STACK_OF(X509_EXTENSION) * packedCRLExtensions;
};

// OCSP_PACKEDCRL_SEGMENT ::= SEQUENCE {
//   firstCertificate INTEGER, revocationBitMap BIT STRING,
//   packedCRLSegmentExtensions [0] EXPLICIT SEQUENCE OF Extension OPTIONAL,
//   segmentSignatureValue BIT STRING }
struct OCSP_PACKEDCRL_SEGMENT {
    ASN1_INTEGER* firstCertificate;
    ASN1_BIT_STRING* revocationBitMap;
    STACK_OF(X509_EXTENSION) * packedCRLSegmentExtensions;
    ASN1_BIT_STRING* segmentSignatureValue;
};

DEFINE_STACK_OF(OCSP_PACKEDCRL_SEGMENT)

// OCSP_SINGLE_PACKEDCRL ::= SEQUENCE {
//   header OCSP_PACKEDCRL_HEADER, body SEQUENCE OF OCSP_PACKEDCRL_SEGMENT,
//   signatureValue BIT STRING OPTIONAL }
struct OCSP_SINGLE_PACKEDCRL {
    OCSP_PACKEDCRL_HEADER* header;
    STACK_OF(OCSP_PACKEDCRL_SEGMENT) * body;
    ASN1_BIT_STRING* signatureValue;
};

// OCSP_PACKEDCRLRESP ::= SEQUENCE {
//   response OCSP_SINGLE_PACKEDCRL, certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
struct OCSP_PACKEDCRLRESP {
    OCSP_SINGLE_PACKEDCRL* response;
    STACK_OF(X509) * certs;
};

DECLARE_ASN1_FUNCTIONS(OCSP_PACKEDCRL_HEADER)
DECLARE_ASN1_FUNCTIONS(OCSP_PACKEDCRL_SEGMENT)
DECLARE_ASN1_FUNCTIONS(OCSP_SINGLE_PACKEDCRL)
DECLARE_ASN1_FUNCTIONS(OCSP_PACKEDCRLRESP)

// The responseBytes of an OCSP response when their type is PackedCRL; nullptr otherwise, with
// "no response data" when there are none.
OCSP_PACKEDCRLRESP* UnpackPackedCrl(OCSP_RESPONSE* response);

// 1 and the status (V_OCSP_CERTSTATUS_GOOD or _REVOKED) when segment 0's map covers the
// certificate id: same issuer name hash, serial (of any size) within the map; 0 and
// V_OCSP_CERTSTATUS_UNKNOWN otherwise. The map carries no reason or time: reason 0, revocation
// time nullptr, the updates from the header. Any out may be null.
int FindStatusInPackedCrl(OCSP_PACKEDCRLRESP* response, OCSP_CERTID* id, int* status, int* reason,
                          ASN1_GENERALIZEDTIME** revoked_at, ASN1_GENERALIZEDTIME** this_update,
                          ASN1_GENERALIZEDTIME** next_update);

// The signature of segment 0: 1 valid, 0 invalid, -1 error.
int CheckPackedCrlSegment(OCSP_PACKEDCRLRESP* response, EVP_PKEY* signer_key);

// The certificate whose subject is the header's authority: 2 among `certs`, 1 among the
// response's own (unless kVerifyNoIntern), 0 none.
int FindPackedCrlSigner(X509** signer, OCSP_PACKEDCRLRESP* response, STACK_OF(X509) * certs,
                        unsigned long flags);

// Verification under the responder policy (see verify_flags.h for the flags and results).
// `id` is the certificate id asked about: a signer is authorised only when it holds the key that
// the id's issuerKeyHash names, or was issued under that key and may sign OCSP responses.
int VerifyPackedCrl(OCSP_PACKEDCRLRESP* response, OCSP_CERTID* id, STACK_OF(X509) * certs,
                    X509_STORE* store, unsigned long flags);

// Prints a PackedCRL response body; 1 printed (or not PackedCRL), 0 a write failed.
int PrintPackedCrlResponse(BIO* out, OCSP_RESPONSE* response, unsigned long flags);

}  // namespace ocspext
