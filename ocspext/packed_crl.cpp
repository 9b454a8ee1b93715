/*
 * Decodes, looks up, verifies and prints the PackedCRL OCSP response type, whose DER templates are
 * defined here and used through the generated d2i/i2d/new/free functions. UnpackPackedCrl turns an
 * OCSP_RESPONSE's responseBytes into an OCSP_PACKEDCRLRESP. FindStatusInPackedCrl reads one
 * serial's bit from segment 0's revocation map, and CheckPackedCrlSegment checks segment 0's
 * signature. VerifyPackedCrl finds the signer, checks that signature, has the signer's chain built
 * and decides whether the signer may speak for the issuer. Only segment 0 feeds status and
 * signature checks; printing walks every segment.
 */
#include "ocspext/packed_crl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "ocspext/cert_id_match.h"
#include "ocspext/ocsp_errors.h"
#include "ocspext/ocsp_objects.h"
#include "ocspext/response_types.h"
#include "ocspext/signer_chain.h"
#include "ocspext/verify_flags.h"
#include "platform/crypt/openssl_ptr.h"

namespace ocspext {

// clang-format off
ASN1_SEQUENCE(OCSP_PACKEDCRL_HEADER) = {
    ASN1_OPT(OCSP_PACKEDCRL_HEADER, version, ASN1_INTEGER),
    ASN1_SIMPLE(OCSP_PACKEDCRL_HEADER, signature, X509_ALGOR),
    ASN1_SIMPLE(OCSP_PACKEDCRL_HEADER, issuer, X509_NAME),
    ASN1_SIMPLE(OCSP_PACKEDCRL_HEADER, authority, X509_NAME),
    ASN1_SIMPLE(OCSP_PACKEDCRL_HEADER, thisUpdate, ASN1_GENERALIZEDTIME),
    ASN1_OPT(OCSP_PACKEDCRL_HEADER, nextUpdate, ASN1_GENERALIZEDTIME),
    ASN1_SIMPLE(OCSP_PACKEDCRL_HEADER, minRevokedCertificate, ASN1_INTEGER),
    ASN1_SIMPLE(OCSP_PACKEDCRL_HEADER, maxRevokedCertificate, ASN1_INTEGER),
    ASN1_EXP_SEQUENCE_OF_OPT(OCSP_PACKEDCRL_HEADER, packedCRLExtensions, X509_EXTENSION, 0),
} ASN1_SEQUENCE_END(OCSP_PACKEDCRL_HEADER);

// segmentSignatureValue signs the DER of the header followed by the three fields before it, as
// CheckPackedCrlSegment assembles them, so retyping a field changes what the signature covers.
ASN1_SEQUENCE(OCSP_PACKEDCRL_SEGMENT) = {
    ASN1_SIMPLE(OCSP_PACKEDCRL_SEGMENT, firstCertificate, ASN1_INTEGER),
    ASN1_SIMPLE(OCSP_PACKEDCRL_SEGMENT, revocationBitMap, ASN1_BIT_STRING),
    ASN1_EXP_SEQUENCE_OF_OPT(OCSP_PACKEDCRL_SEGMENT, packedCRLSegmentExtensions, X509_EXTENSION,
                             0),
    ASN1_SIMPLE(OCSP_PACKEDCRL_SEGMENT, segmentSignatureValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(OCSP_PACKEDCRL_SEGMENT);

// signatureValue is only printed here; nothing in this file checks it.
ASN1_SEQUENCE(OCSP_SINGLE_PACKEDCRL) = {
    ASN1_SIMPLE(OCSP_SINGLE_PACKEDCRL, header, OCSP_PACKEDCRL_HEADER),
    ASN1_SEQUENCE_OF(OCSP_SINGLE_PACKEDCRL, body, OCSP_PACKEDCRL_SEGMENT),
    ASN1_OPT(OCSP_SINGLE_PACKEDCRL, signatureValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(OCSP_SINGLE_PACKEDCRL);

// FindPackedCrlSigner searches certs when kVerifyNoIntern is clear, and VerifyPackedCrl passes
// them as untrusted chain material unless kVerifyNoChain is set.
ASN1_SEQUENCE(OCSP_PACKEDCRLRESP) = {
    ASN1_SIMPLE(OCSP_PACKEDCRLRESP, response, OCSP_SINGLE_PACKEDCRL),
    ASN1_EXP_SEQUENCE_OF_OPT(OCSP_PACKEDCRLRESP, certs, X509, 0),
} ASN1_SEQUENCE_END(OCSP_PACKEDCRLRESP);

// Each line generates d2i_, i2d_, _new and _free. Freeing the outer OCSP_PACKEDCRLRESP releases
// the whole decoded tree.
IMPLEMENT_ASN1_FUNCTIONS(OCSP_PACKEDCRL_HEADER);
IMPLEMENT_ASN1_FUNCTIONS(OCSP_PACKEDCRL_SEGMENT);
IMPLEMENT_ASN1_FUNCTIONS(OCSP_SINGLE_PACKEDCRL);
IMPLEMENT_ASN1_FUNCTIONS(OCSP_PACKEDCRLRESP);
// clang-format on

namespace {

// The function name in error records: logs and their readers know it by this name.
constexpr const char* kVerifyFunction = "OCSP_PackedCRL_verify";
// Names failures inside segment signature checks; VerifyPackedCrl adds its own record after them.
constexpr const char* kSegmentFunction = "OCSP_PackedCRL_check_segment";

// Null for a missing response, missing inner response or empty body. Callers dereference
// response->response->header only after this check passes.
OCSP_PACKEDCRL_SEGMENT* FirstSegment(const OCSP_PACKEDCRLRESP* response) {
    if (response == nullptr || response->response == nullptr ||
        sk_OCSP_PACKEDCRL_SEGMENT_num(response->response->body) < 1) {
        return nullptr;
    }
    return sk_OCSP_PACKEDCRL_SEGMENT_value(response->response->body, 0);
}

// Bits in a BIT STRING as decoded: whole octets less the unused bits of the last one.
int64_t BitCount(const ASN1_BIT_STRING* bits) {
    // Widened to 64 bits before multiplying, so the count cannot overflow int.
    int64_t count = static_cast<int64_t>(ASN1_STRING_length(bits)) * 8;
    // With BITS_LEFT set, the low three flag bits hold the unused bits of the last octet. For
    // example, 3 octets with 5 unused bits give 24 - 5 = 19 bits.
    if ((bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0)
        count -= bits->flags & 0x07;
    // An empty string that still carries unused bits would go negative; it counts as zero bits.
    return count < 0 ? 0 : count;
}

// The bit of `serial` in the segment's map: 1 revoked, 0 good, -1 not covered. Serials are
// compared as integers of any size.
int LookUpBit(const OCSP_PACKEDCRL_SEGMENT* segment, const ASN1_INTEGER* serial) {
    // BIGNUMs let serials longer than a machine word subtract exactly. A failed conversion or
    // subtraction counts as not covered.
    platform::crypt::BignumPtr first(ASN1_INTEGER_to_BN(segment->firstCertificate, nullptr));
    platform::crypt::BignumPtr index(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!first || !index || BN_sub(index.get(), index.get(), first.get()) != 1)
        return -1;
    // index = serial - firstCertificate. A negative index means the serial precedes the segment.
    // Capping it at 62 bits keeps the later int64_t position positive.
    if (BN_is_negative(index.get()) || BN_num_bits(index.get()) > 62)
        return -1;
    int64_t position = static_cast<int64_t>(BN_get_word(index.get()));
    // Positions past the map's significant bits are not covered, which also keeps the octet read
    // below inside the string.
    if (position >= BitCount(segment->revocationBitMap))
        return -1;
    const unsigned char* map = ASN1_STRING_get0_data(segment->revocationBitMap);
    // Position 0 is the most significant bit of the first octet. For example, firstCertificate
    // 0x100 and serial 0x10A give position 10, octet 1, shift 7 - 2 = 5.
    return (map[position / 8] >> (7 - position % 8)) & 1;
}

// Appends the DER of one value; false when it cannot be encoded.
template <typename T>
bool AppendDer(std::vector<unsigned char>* out, T* value, int (*encode)(T*, unsigned char**)) {
    // With a null output pointer, i2d only measures the encoding.
    int length = encode(value, nullptr);
    // Zero or negative means encoding failed, and nothing is appended.
    if (length <= 0)
        return false;
    size_t start = out->size();
    // Space is reserved before writing. On a later failure the grown bytes remain, and the caller
    // drops the whole buffer.
    out->resize(start + static_cast<size_t>(length));
    unsigned char* cursor = out->data() + start;
    // Succeeds only when the written length equals the measured one; cursor then points just past
    // the new element.
    return encode(value, &cursor) == length;
}

// These wrappers give each i2d function exactly the pointer type that AppendDer's encode parameter
// is deduced against.
int EncodeHeader(OCSP_PACKEDCRL_HEADER* header, unsigned char** out) {
    return i2d_OCSP_PACKEDCRL_HEADER(header, out);
}
int EncodeInteger(ASN1_INTEGER* value, unsigned char** out) {
    return i2d_ASN1_INTEGER(value, out);
}
int EncodeBits(ASN1_BIT_STRING* value, unsigned char** out) {
    return i2d_ASN1_BIT_STRING(value, out);
}
int EncodeExtensions(STACK_OF(X509_EXTENSION) * value, unsigned char** out) {
    return i2d_X509_EXTENSIONS(value, out);
}

// A byte buffer that is wiped before it is released.
struct CleansedBytes {
    std::vector<unsigned char> bytes;
    // Wipes the assembled signed bytes with OPENSSL_cleanse before the vector releases its
    // storage.
    ~CleansedBytes() {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// A null on either side never matches, so a missing name can never authorise a signer.
bool SameName(const X509_NAME* a, const X509_NAME* b) {
    return a != nullptr && b != nullptr && X509_NAME_cmp(a, b) == 0;
}

// Needs an extended key usage extension that lists OCSPSigning; a certificate without EKU does not
// qualify.
bool CanSignOcsp(X509* cert) {
    return (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
           (X509_get_extended_key_usage(cert) & XKU_OCSP_SIGN) != 0;
}

}  // namespace

OCSP_PACKEDCRLRESP* UnpackPackedCrl(OCSP_RESPONSE* response) {
    ResponseBytes bytes;
    int present = GetResponseBytes(response, &bytes);
    if (present == 0) {
        RaiseError("OCSP_response_get1_PackedCRL", ERR_LIB_OCSP, OCSP_R_NO_RESPONSE_DATA);
        return nullptr;
    }
    // A failed fetch and any type other than the registered PackedCRL NID both count as
    // unsupported. Testing NID_undef first means nothing matches before InitOcspExtensions has
    // run.
    if (present < 0 || bytes.type_nid == NID_undef || bytes.type_nid != PackedCrlNid()) {
        RaiseError("OCSP_response_get1_PackedCRL", ERR_LIB_OCSP, kReasonUnsupportedResponseType);
        return nullptr;
    }
    const unsigned char* cursor = bytes.octets.data();
    long length = static_cast<long>(bytes.octets.size());
    // d2i advances cursor past what it consumed. On a decode failure it returns null with
    // OpenSSL's own error queued.
    OCSP_PACKEDCRLRESP* unpacked = d2i_OCSP_PACKEDCRLRESP(nullptr, &cursor, length);
    if (unpacked != nullptr && cursor != bytes.octets.data() + bytes.octets.size()) {
        // Octets after the response are not part of it: refuse rather than ignore them.
        OCSP_PACKEDCRLRESP_free(unpacked);
        ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
        return nullptr;
    }
    // The caller owns the result and frees it with OCSP_PACKEDCRLRESP_free.
    return unpacked;
}

int FindStatusInPackedCrl(OCSP_PACKEDCRLRESP* response, OCSP_CERTID* id, int* status, int* reason,
                          ASN1_GENERALIZEDTIME** revoked_at, ASN1_GENERALIZEDTIME** this_update,
                          ASN1_GENERALIZEDTIME** next_update) {
    // Set to unknown first, so every early return of 0 leaves status defined.
    if (status != nullptr)
        *status = V_OCSP_CERTSTATUS_UNKNOWN;
    OCSP_PACKEDCRL_SEGMENT* segment = FirstSegment(response);
    if (segment == nullptr || id == nullptr)
        return 0;
    const OCSP_PACKEDCRL_HEADER* header = response->response->header;
    // Any answer other than 1 means the map does not belong to the id's issuer.
    if (MatchIssuerName(header->issuer, id) != 1)
        return 0;
    ASN1_INTEGER* serial = nullptr;
    // Only the serial is requested; the hash outputs stay null.
    if (OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, id) != 1 || serial == nullptr)
        return 0;
    // -1 means the serial lies outside the map, so status stays unknown and the other outputs are
    // untouched.
    int bit = LookUpBit(segment, serial);
    if (bit < 0)
        return 0;
    if (status != nullptr)
        *status = bit == 1 ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD;
    // The map holds one bit per serial, so no reason or revocation time exists to report.
    if (reason != nullptr)
        *reason = 0;
    if (revoked_at != nullptr)
        *revoked_at = nullptr;
    // These point into the response and live only as long as it does; the caller must not free
    // them.
    if (this_update != nullptr)
        *this_update = header->thisUpdate;
    if (next_update != nullptr)
        *next_update = header->nextUpdate;
    return 1;
}

int CheckPackedCrlSegment(OCSP_PACKEDCRLRESP* response, EVP_PKEY* signer_key) {
    OCSP_PACKEDCRL_SEGMENT* segment = FirstSegment(response);
    if (segment == nullptr || signer_key == nullptr) {
        RaiseError(kSegmentFunction, ERR_LIB_OCSP, OCSP_R_NO_RESPONSE_DATA);
        return -1;
    }
    OCSP_PACKEDCRL_HEADER* header = response->response->header;
    // The digest comes from the signature algorithm's object: a lookup by the algorithm's short
    // name finds nothing for ECDSA.
    int digest_nid = NID_undef;
    int key_nid = NID_undef;
    const EVP_MD* md = nullptr;
    if (OBJ_find_sigid_algs(OBJ_obj2nid(header->signature->algorithm), &digest_nid, &key_nid) ==
        1) {
        md = EVP_get_digestbynid(digest_nid);
    }
    // Algorithms with no separate digest, such as Ed25519, report NID_undef here and also end with
    // -1.
    if (md == nullptr) {
        RaiseError(kSegmentFunction, ERR_LIB_ASN1, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
        return -1;
    }

    // The signed bytes are the header's DER, then the segment's firstCertificate, revocationBitMap
    // and any extensions. Each is a complete DER element, concatenated with no outer SEQUENCE.
    CleansedBytes signed_bytes;
    bool encoded = AppendDer(&signed_bytes.bytes, header, EncodeHeader) &&
                   AppendDer(&signed_bytes.bytes, segment->firstCertificate, EncodeInteger) &&
                   AppendDer(&signed_bytes.bytes, segment->revocationBitMap, EncodeBits);
    // sk_X509_EXTENSION_num returns -1 for a null stack, so an absent list adds nothing, just like
    // an empty one.
    if (encoded && sk_X509_EXTENSION_num(segment->packedCRLSegmentExtensions) > 0) {
        encoded =
            AppendDer(&signed_bytes.bytes, segment->packedCRLSegmentExtensions, EncodeExtensions);
    }
    if (!encoded) {
        // Every encoding failure is reported as an allocation failure.
        RaiseError(kSegmentFunction, ERR_LIB_OCSP, ERR_R_MALLOC_FAILURE);
        return -1;
    }

    platform::crypt::EvpMdCtxPtr context(EVP_MD_CTX_new());
    // The key's type selects the signature scheme, and md selects the digest for the one-shot
    // verification below.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, signer_key) != 1) {
        RaiseError(kSegmentFunction, ERR_LIB_OCSP, ERR_R_EVP_LIB);
        return -1;
    }
    const ASN1_BIT_STRING* signature = segment->segmentSignatureValue;
    // The signature is taken as the raw octets of the BIT STRING, and its unused-bit flags are not
    // consulted.
    int verified = EVP_DigestVerify(context.get(), ASN1_STRING_get0_data(signature),
                                    static_cast<size_t>(ASN1_STRING_length(signature)),
                                    signed_bytes.bytes.data(), signed_bytes.bytes.size());
    if (verified == 1)
        return 1;
    RaiseError(kSegmentFunction, ERR_LIB_OCSP, ERR_R_EVP_LIB);
    // A mismatch yields 0 and any other failure -1, each after an error record. VerifyPackedCrl
    // treats both alike.
    return verified == 0 ? 0 : -1;
}

// Certificates supplied by the caller are searched first and win over those the response carries.
// The return value tells VerifyPackedCrl which source matched, so kVerifyTrustOther applies only
// to the caller's.
int FindPackedCrlSigner(X509** signer, OCSP_PACKEDCRLRESP* response, STACK_OF(X509) * certs,
                        unsigned long flags) {
    *signer = nullptr;
    if (response == nullptr || response->response == nullptr)
        return 0;
    // The header's authority, not its issuer, names the signer. Only subjects are compared, and
    // the first certificate with that subject is taken.
    X509_NAME* authority = response->response->header->authority;
    if ((*signer = X509_find_by_subject(certs, authority)) != nullptr)
        return 2;
    if ((flags & kVerifyNoIntern) == 0 &&
        (*signer = X509_find_by_subject(response->certs, authority)) != nullptr) {
        return 1;
    }
    return 0;
}

int VerifyPackedCrl(OCSP_PACKEDCRLRESP* response, OCSP_CERTID* id, STACK_OF(X509) * certs,
                    X509_STORE* store, unsigned long flags) {
    X509* signer = nullptr;
    int found = FindPackedCrlSigner(&signer, response, certs, flags);
    if (found == 0) {
        RaiseError(kVerifyFunction, ERR_LIB_OCSP, OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
        return 0;
    }
    // A signer from the caller's certificates under kVerifyTrustOther skips the chain steps below.
    // Its signature is still checked unless kVerifyNoSignature is set.
    if (found == 2 && (flags & kVerifyTrustOther) != 0)
        flags |= kVerifyNoVerify;
    if ((flags & kVerifyNoSignature) == 0 &&
        CheckPackedCrlSegment(response, X509_get0_pubkey(signer)) <= 0) {
        RaiseError(kVerifyFunction, ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE);
        return 0;
    }
    if ((flags & kVerifyNoVerify) != 0)
        return 1;

    // With kVerifyNoChain the response's certificates are not offered as untrusted intermediates.
    STACK_OF(X509)* untrusted = (flags & kVerifyNoChain) != 0 ? nullptr : response->certs;
    platform::crypt::X509StackPtr chain;
    int verified = VerifySignerChain(kVerifyFunction, store, signer, untrusted, &chain);
    // A non-positive result from the chain check is returned unchanged, including any special code
    // it carries.
    if (verified <= 0)
        return verified;
    if ((flags & kVerifyNoChecks) != 0)
        return 1;
    // The checks below take position 1 of the chain as the certificate that issued the signer.
    int length = sk_X509_num(chain.get());
    if (length <= 0) {
        RaiseError(kVerifyFunction, ERR_LIB_OCSP, OCSP_R_NO_CERTIFICATES_IN_CHAIN);
        return 0;
    }

    // Names alone do not authorise: the signer must hold the key the certificate id was made
    // from, or be issued under that key.
    const X509_NAME* issuer_name = response->response->header->issuer;
    // Case one: the signer is the issuer itself, named in the header and holding the key the id
    // was made from.
    bool authorised =
        SameName(X509_get_subject_name(signer), issuer_name) && MatchIssuerKey(signer, id) == 1;
    // A signer with the issuer's name but another key is remembered, so the final error can say
    // so.
    bool key_mismatch = SameName(X509_get_subject_name(signer), issuer_name) && !authorised;
    // Case two: the signer's issuer is the named issuer with the id's key. The signer then must
    // carry OCSPSigning usage; lacking it fails at once, before the root fallback is tried.
    if (!authorised && length > 1) {
        X509* issuer = sk_X509_value(chain.get(), 1);
        if (SameName(X509_get_subject_name(issuer), issuer_name)) {
            if (MatchIssuerKey(issuer, id) == 1) {
                if (!CanSignOcsp(signer)) {
                    RaiseError(kVerifyFunction, ERR_LIB_OCSP, OCSP_R_MISSING_OCSPSIGNING_USAGE);
                    return 0;
                }
                authorised = true;
            } else {
                key_mismatch = true;
            }
        }
    }
    if (authorised)
        return AuthorisedSignerVerdict(signer, flags);
    // Otherwise, unless kVerifyNoExplicit is set, a chain that RootTrustedForOcspSigning accepts
    // is enough whatever the names.
    if ((flags & kVerifyNoExplicit) == 0 && RootTrustedForOcspSigning(chain.get()))
        return 1;
    // The key-mismatch reason is added only when a name matched a certificate with the wrong key.
    if (key_mismatch)
        RaiseError(kVerifyFunction, ERR_LIB_OCSP, kReasonIssuerKeyMismatch);
    return 0;
}

namespace {

// An INTEGER as "0x%lx", or in full hex when it does not fit a long.
bool PrintHexInteger(BIO* out, const ASN1_INTEGER* value) {
    // Non-negative values that fit int64_t print through %lx; negatives and larger values take the
    // BIGNUM path.
    int64_t small = 0;
    if (ASN1_INTEGER_get_int64(&small, value) == 1 && small >= 0)
        return BIO_printf(out, "0x%lx", static_cast<unsigned long>(small)) > 0;
    platform::crypt::BignumPtr big(ASN1_INTEGER_to_BN(value, nullptr));
    if (!big)
        return false;
    // BN_bn2hex gives upper-case digits with a leading '-' for negatives. For example, -31 becomes
    // "-1F" and prints as -0x1f.
    char* hex = BN_bn2hex(big.get());
    if (hex == nullptr)
        return false;
    std::string text = hex;
    OPENSSL_free(hex);
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.erase(0, 1);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return BIO_printf(out, "%s0x%s", negative ? "-" : "", text.c_str()) > 0;
}

// Prints every octet of the map, unused trailing bits included, with no separators.
bool PrintHexBytes(BIO* out, const ASN1_STRING* bytes) {
    const unsigned char* data = ASN1_STRING_get0_data(bytes);
    for (int i = 0; i < ASN1_STRING_length(bytes); ++i) {
        if (BIO_printf(out, "%02X", data[i]) <= 0)
            return false;
    }
    return true;
}

// Each certificate is printed as text and then as PEM.
bool PrintCertificates(BIO* out, STACK_OF(X509) * certs) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        if (X509_print(out, cert) != 1 || PEM_write_bio_X509(out, cert) != 1)
            return false;
    }
    return true;
}

bool PrintPackedCrl(BIO* out, const OCSP_PACKEDCRLRESP* response, unsigned long flags) {
    const OCSP_SINGLE_PACKEDCRL* single = response->response;
    const OCSP_PACKEDCRL_HEADER* header = single->header;
    // An absent version means value 0, shown as version 1.
    long version = header->version != nullptr ? ASN1_INTEGER_get(header->version) : 0;
    // Writing stops at the first failure. X509_NAME_print_ex is tested with < 0 because an empty
    // name can legitimately print nothing.
    if (BIO_puts(out, "\n    PackedCRL Header:") <= 0 ||
        BIO_printf(out, "\n        Version: %lu (0x%lx)", static_cast<unsigned long>(version) + 1,
                   static_cast<unsigned long>(version)) <= 0 ||
        BIO_puts(out, "\n        Signature Algorithm: ") <= 0 ||
        i2a_ASN1_OBJECT(out, header->signature->algorithm) <= 0 ||
        BIO_puts(out, "\n        Issuer:\n") <= 0 ||
        X509_NAME_print_ex(out, header->issuer, 12, XN_FLAG_MULTILINE) < 0 ||
        BIO_puts(out, "\n        Authority:\n") <= 0 ||
        X509_NAME_print_ex(out, header->authority, 12, XN_FLAG_MULTILINE) < 0 ||
        BIO_puts(out, "\n        This Update: ") <= 0 ||
        ASN1_GENERALIZEDTIME_print(out, header->thisUpdate) != 1) {
        return false;
    }
    if (header->nextUpdate != nullptr &&
        (BIO_puts(out, "\n        Next Update: ") <= 0 ||
         ASN1_GENERALIZEDTIME_print(out, header->nextUpdate) != 1)) {
        return false;
    }
    // X509V3_extensions_print returns 1 for a null or empty list without printing, so absent
    // extensions pass.
    if (BIO_puts(out, "\n        Min Revoked Certificate: ") <= 0 ||
        !PrintHexInteger(out, header->minRevokedCertificate) ||
        BIO_puts(out, "\n        Max Revoked Certificate: ") <= 0 ||
        !PrintHexInteger(out, header->maxRevokedCertificate) ||
        X509V3_extensions_print(out, "Header Extensions", header->packedCRLExtensions, flags, 8) !=
            1 ||
        BIO_puts(out, "\n   PackedCRL Body:") <= 0) {
        return false;
    }
    // Unlike lookup and signature checks, printing covers every segment. Each segment signature is
    // labelled with the header's single algorithm.
    for (int i = 0; i < sk_OCSP_PACKEDCRL_SEGMENT_num(single->body); ++i) {
        const OCSP_PACKEDCRL_SEGMENT* segment = sk_OCSP_PACKEDCRL_SEGMENT_value(single->body, i);
        if (BIO_printf(out, "\n        Segment %d:", i) <= 0 ||
            BIO_puts(out, "\n            First Certificate: ") <= 0 ||
            !PrintHexInteger(out, segment->firstCertificate) ||
            BIO_puts(out, "\n            Revocation Bit Map:") <= 0 ||
            BIO_puts(out, "\n            ") <= 0 ||
            !PrintHexBytes(out, segment->revocationBitMap) ||
            X509V3_extensions_print(out, "Segment Extensions", segment->packedCRLSegmentExtensions,
                                    flags, 12) != 1 ||
            BIO_puts(out, "\n        ") <= 0 ||
            X509_signature_print(out, header->signature, segment->segmentSignatureValue) != 1) {
            return false;
        }
    }
    // The optional whole-response signature is printed under the same header algorithm.
    if (single->signatureValue != nullptr &&
        X509_signature_print(out, header->signature, single->signatureValue) != 1) {
        return false;
    }
    return PrintCertificates(out, response->certs);
}

}  // namespace

int PrintPackedCrlResponse(BIO* out, OCSP_RESPONSE* response, unsigned long flags) {
    ResponseBytes bytes;
    if (GetResponseBytes(response, &bytes) != 1 || bytes.type_nid == NID_undef ||
        bytes.type_nid != PackedCrlNid()) {
        // A response that is not PackedCRL gets a note and still counts as printed.
        return BIO_puts(out, "\n    Not Tallowmere PackedCRL response\n") > 0 ? 1 : 0;
    }
    // UnpackPackedCrl fetches the response bytes again; the fetch above only decides the type.
    OCSP_PACKEDCRLRESP* unpacked = UnpackPackedCrl(response);
    if (unpacked == nullptr)
        return 0;
    bool printed = PrintPackedCrl(out, unpacked, flags);
    // Freed before returning, whether or not printing succeeded.
    OCSP_PACKEDCRLRESP_free(unpacked);
    return printed ? 1 : 0;
}

}  // namespace ocspext
