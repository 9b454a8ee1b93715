#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>
#include <vector>

// PackedCRL responses written by `openssl asn1parse -genconf` and signed by `openssl dgst -sign`,
// so that the decoder is checked against an encoder that is not the project's own.
namespace ocspext_test {

struct PackedCrlSpec {
    std::string issuer_subject;     // "/CN=x/O=y", every value a UTF8String as openssl writes it
    std::string authority_subject;  // the signer's subject
    std::filesystem::path signing_key;
    std::string signature_algorithm = "sha256WithRSAEncryption";
    std::string digest = "sha256";
    bool rsa_null_parameters = true;
    bool with_version = false;
    std::string next_update;  // GeneralizedTime text, empty: none
    std::string first_certificate = "1000";
    std::string bitmap = "FORMAT:HEX,BITSTRING:80000001";  // a genconf value
    bool segment_extension = false;
    bool second_segment = false;  // a second segment whose signature is garbage
    std::string tamper_bitmap;    // when set, the signed map is replaced by this one afterwards
};

// The DER of OCSP_PACKEDCRLRESP; empty (with a test failure) when openssl refused.
std::string BuildPackedCrl(const std::filesystem::path& dir, const PackedCrlSpec& spec);
// An OCSPResponse (successful) whose responseBytes carry `octets` under the type `type_oid`.
std::string WrapResponseBytes(const std::filesystem::path& dir, const std::string& type_oid,
                              const std::string& octets);
// Encodes a genconf document.
std::string Genconf(const std::filesystem::path& dir, const std::string& name,
                    const std::string& config);

OCSP_RESPONSE* DecodeResponse(const std::string& der);
X509* LoadCert(const std::filesystem::path& pem);
// A certificate id with SHA-1 for `serial` (decimal or 0x hex) under `issuer`.
OCSP_CERTID* MakeId(X509* issuer, const std::string& serial);

}  // namespace ocspext_test
