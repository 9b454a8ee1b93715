/*
 * Builds a signed OCSP request by hand in DER. EncodeTbsRequest cuts the tbsRequest out of an
 * encoded request. SignatureFromSignedData takes the first signer's signature bytes out of a
 * PKCS#7 SignedData. AttachSignature joins a tbsRequest, a signature and one signer certificate
 * into a new OCSPRequest, which OpenSSL then decodes back. Wrap and AppendLength write
 * definite-length DER, and ElementLength checks that a constructed element fits inside its buffer.
 */
#include "engine/validation/request_signature.h"

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>

#include <memory>

#include "platform/crypt/openssl_ptr.h"

namespace engine {
namespace {

using platform::crypt::Bytes;

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagContext0 = 0xA0;
// AlgorithmIdentifier { sha1WithRSAEncryption (1.2.840.113549.1.1.5), NULL }
constexpr uint8_t kSha1WithRsa[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                    0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};

// Uses the short form below 0x80, otherwise the long form: 0x80 ORed with the byte count, then the
// bytes big-endian. Examples: 127 gives 7F; 300 (0x012C) gives 82 01 2C.
void AppendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t digits[sizeof(size_t)];
    size_t count = 0;
    // Bytes are collected least significant first, then written in reverse order.
    for (size_t rest = length; rest != 0; rest >>= 8)
        digits[count++] = static_cast<uint8_t>(rest & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0)
        out.push_back(digits[--count]);
}

// Example: Wrap(0x03, {00, AA}) gives 03 02 00 AA.
Bytes Wrap(uint8_t tag, std::span<const uint8_t> content) {
    Bytes out;
    out.push_back(tag);
    AppendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

void Append(Bytes& out, std::span<const uint8_t> more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Header of the DER element at `data`: its total length (header and content), or 0 when the
// header is bad or the element runs past `size`.
size_t ElementLength(const unsigned char* data, size_t size, int expected_tag, int expected_class) {
    const unsigned char* cursor = data;
    long content_length = 0;
    int tag = 0;
    int tag_class = 0;
    int flags =
        ASN1_get_object(&cursor, &content_length, &tag, &tag_class, static_cast<long>(size));
    // Bit 0x80 of the return value marks a parse error. Primitive elements are rejected as well,
    // so only constructed elements with the expected tag and class pass.
    if ((flags & 0x80) != 0 || (flags & V_ASN1_CONSTRUCTED) == 0 || tag != expected_tag ||
        tag_class != expected_class) {
        return 0;
    }
    size_t header = static_cast<size_t>(cursor - data);
    // Comparing against size - header avoids an overflowing sum.
    if (content_length < 0 || static_cast<size_t>(content_length) > size - header)
        return 0;
    return header + static_cast<size_t>(content_length);
}

}  // namespace

// OCSPRequest ::= SEQUENCE { tbsRequest TBSRequest (a SEQUENCE),
//                            optionalSignature [0] EXPLICIT Signature OPTIONAL }
std::optional<Bytes> EncodeTbsRequest(OCSP_REQUEST* request) {
    unsigned char* raw = nullptr;
    int length = i2d_OCSP_REQUEST(request, &raw);
    if (length <= 0)
        return std::nullopt;
    platform::crypt::OpensslBytes owner(raw);
    size_t size = static_cast<size_t>(length);
    // The encoding must be exactly one SEQUENCE with no trailing bytes.
    size_t outer = ElementLength(raw, size, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    if (outer != size)
        return std::nullopt;
    const unsigned char* cursor = raw;
    long content_length = 0;
    int tag = 0;
    int tag_class = 0;
    // Reads the outer header again only to move the cursor onto its first element, the tbsRequest.
    // The result keeps that element's own header, and any optionalSignature after it is dropped.
    ASN1_get_object(&cursor, &content_length, &tag, &tag_class, length);
    size_t header = static_cast<size_t>(cursor - raw);
    size_t inner = ElementLength(cursor, size - header, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    if (inner == 0)
        return std::nullopt;
    return Bytes(cursor, cursor + inner);
}

// SignedData ::= SEQUENCE { version, digestAlgorithms, contentInfo, certificates [0] OPTIONAL,
//   crls [1] OPTIONAL, signerInfos SET OF SignerInfo }; SignerInfo's encryptedDigest is the
//   signature. The whole input must be one SignedData.
std::optional<Bytes> SignatureFromSignedData(std::span<const uint8_t> signed_data) {
    const unsigned char* cursor = signed_data.data();
    std::unique_ptr<PKCS7_SIGNED, decltype(&PKCS7_SIGNED_free)> decoded(
        d2i_PKCS7_SIGNED(nullptr, &cursor, static_cast<long>(signed_data.size())),
        &PKCS7_SIGNED_free);
    // Trailing bytes after the SignedData cause a rejection.
    if (!decoded || cursor != signed_data.data() + signed_data.size())
        return std::nullopt;
    if (sk_PKCS7_SIGNER_INFO_num(decoded->signer_info) < 1)
        return std::nullopt;
    // Only the first SignerInfo is used; any others are ignored.
    const PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(decoded->signer_info, 0);
    if (info == nullptr || info->enc_digest == nullptr || info->enc_digest->length <= 0)
        return std::nullopt;
    const unsigned char* digest = ASN1_STRING_get0_data(info->enc_digest);
    return Bytes(digest, digest + info->enc_digest->length);
}

// Signature ::= SEQUENCE { signatureAlgorithm AlgorithmIdentifier, signature BIT STRING,
//                          certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
OCSP_REQUEST* AttachSignature(std::span<const uint8_t> tbs_request,
                              std::span<const uint8_t> signature,
                              std::span<const uint8_t> signer_certificate) {
    // The leading 0x00 is the BIT STRING's unused-bits count.
    Bytes bits{0x00};  // no unused bits
    Append(bits, signature);
    Bytes signature_body(std::begin(kSha1WithRsa), std::end(kSha1WithRsa));
    Append(signature_body, Wrap(kTagBitString, bits));
    // signer_certificate must already be one complete DER Certificate. It is wrapped as a
    // one-element SEQUENCE OF, then as [0] EXPLICIT.
    Append(signature_body, Wrap(kTagContext0, Wrap(kTagSequence, signer_certificate)));
    Bytes request_body(tbs_request.begin(), tbs_request.end());
    // The Signature SEQUENCE becomes optionalSignature, tagged [0] EXPLICIT after the tbsRequest.
    Append(request_body, Wrap(kTagContext0, Wrap(kTagSequence, signature_body)));
    Bytes request = Wrap(kTagSequence, request_body);

    const unsigned char* cursor = request.data();
    OCSP_REQUEST* decoded = d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(request.size()));
    // Returns nullptr when decoding fails or leaves bytes unread.
    if (decoded != nullptr && cursor != request.data() + request.size()) {
        OCSP_REQUEST_free(decoded);
        return nullptr;
    }
    return decoded;
}

}  // namespace engine
