/*
 * Dispatches OCSP operations on the type found in a response's responseBytes. An unpacked response
 * travels as an opaque pointer together with the NID of its type. Each entry point sends basic
 * responses to OpenSSL and PackedCRL responses to the packed_crl functions, and returns 0 or
 * nullptr for any other type. The type is read by re-encoding the OCSP_RESPONSE to DER and
 * decoding it again through a local ASN.1 template that mirrors OCSPResponse. Callers unpack with
 * UnpackResponse, pass the same pointer and type to the finders and verifiers, and free the
 * pointer with FreeUnpackedResponse.
 */
#include "ocspext/response_types.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "ocspext/ocsp_errors.h"
#include "ocspext/ocsp_objects.h"
#include "platform/crypt/openssl_ptr.h"

namespace ocspext {
namespace {

// Mirror of the public OCSPResponse layout, read where OpenSSL 3 offers no getter:
// OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED,
//                             responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }
// ResponseBytes ::= SEQUENCE { responseType OBJECT IDENTIFIER, response OCTET STRING }
struct MIRROR_RESPBYTES {
    ASN1_OBJECT* responseType;
    ASN1_OCTET_STRING* response;
};
// The field order and types must match the ASN1_SEQUENCE template below, because ASN1_item_d2i
// fills this struct through that template.
struct MIRROR_RESPONSE {
    ASN1_ENUMERATED* responseStatus;
    // Null when the optional [0] responseBytes is absent, which GetResponseBytes reports as 0.
    MIRROR_RESPBYTES* responseBytes;
};

// clang-format off
ASN1_SEQUENCE(MIRROR_RESPBYTES) = {
    ASN1_SIMPLE(MIRROR_RESPBYTES, responseType, ASN1_OBJECT),
    ASN1_SIMPLE(MIRROR_RESPBYTES, response, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(MIRROR_RESPBYTES);

// ASN1_EXP_OPT makes responseBytes an optional explicit [0] field, so a response carrying only a
// status still decodes.
ASN1_SEQUENCE(MIRROR_RESPONSE) = {
    ASN1_SIMPLE(MIRROR_RESPONSE, responseStatus, ASN1_ENUMERATED),
    ASN1_EXP_OPT(MIRROR_RESPONSE, responseBytes, MIRROR_RESPBYTES, 0),
} ASN1_SEQUENCE_END(MIRROR_RESPONSE);

// AcceptableResponses ::= SEQUENCE OF OBJECT IDENTIFIER
ASN1_ITEM_TEMPLATE(ACCEPTABLE_RESPONSES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, AcceptableResponses, ASN1_OBJECT)
ASN1_ITEM_TEMPLATE_END(ACCEPTABLE_RESPONSES);
// clang-format on

void FreeMirror(MIRROR_RESPONSE* mirror) {
    // Frees the mirror and every field it owns through the same template that decoded it.
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(mirror), ASN1_ITEM_rptr(MIRROR_RESPONSE));
}
using MirrorPtr = std::unique_ptr<MIRROR_RESPONSE, platform::crypt::OpensslDeleter<FreeMirror>>;

// The objects belong to OpenSSL's object table: only the stack is freed.
void FreeObjectStack(STACK_OF(ASN1_OBJECT) * stack) {
    sk_ASN1_OBJECT_free(stack);
}
using ObjectStackPtr =
    std::unique_ptr<STACK_OF(ASN1_OBJECT), platform::crypt::OpensslDeleter<FreeObjectStack>>;

// Compares the responder's key hash with each certificate's SHA-1 public key digest and returns
// the first match in stack order. A hash that is missing or not 20 bytes long matches nothing.
X509* FindByKeyHash(STACK_OF(X509) * certs, const ASN1_OCTET_STRING* key_hash) {
    if (key_hash == nullptr || ASN1_STRING_length(key_hash) != SHA_DIGEST_LENGTH)
        return nullptr;
    unsigned char digest[SHA_DIGEST_LENGTH];
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // A certificate whose digest cannot be computed is skipped, and the search goes on with
        // the next one.
        if (X509_pubkey_digest(cert, EVP_sha1(), digest, nullptr) == 1 &&
            std::memcmp(digest, ASN1_STRING_get0_data(key_hash), SHA_DIGEST_LENGTH) == 0) {
            return cert;
        }
    }
    return nullptr;
}

// A responder ID holds either a name or a key hash, and the name is used whenever
// OCSP_resp_get0_id returned one.
X509* FindByResponderId(STACK_OF(X509) * certs, const ASN1_OCTET_STRING* key_hash,
                        const X509_NAME* name) {
    if (name != nullptr)
        return X509_find_by_subject(certs, const_cast<X509_NAME*>(name));
    return FindByKeyHash(certs, key_hash);
}

// Searches the caller's certs first (result 2), then, unless kVerifyNoIntern is set, the
// certificates carried in the response (result 1). Returns 0 when the responder ID cannot be read
// or no certificate matches. *signer is borrowed from whichever stack held it.
int FindBasicSigner(X509** signer, OCSP_BASICRESP* response, STACK_OF(X509) * certs,
                    unsigned long flags) {
    const ASN1_OCTET_STRING* key_hash = nullptr;
    const X509_NAME* name = nullptr;
    if (OCSP_resp_get0_id(response, &key_hash, &name) != 1)
        return 0;
    if ((*signer = FindByResponderId(certs, key_hash, name)) != nullptr)
        return 2;
    if ((flags & kVerifyNoIntern) == 0) {
        // The const_cast only adapts the getter's type, because the search reads the stack and
        // does not change it.
        auto* own = const_cast<STACK_OF(X509)*>(OCSP_resp_get0_certs(response));
        if ((*signer = FindByResponderId(own, key_hash, name)) != nullptr)
            return 1;
    }
    return 0;
}

bool IsBasic(int type) {
    return type == NID_id_pkix_OCSP_basic;
}
bool IsPackedCrl(int type) {
    // The NID_undef test stops a type that OpenSSL does not know from matching when PackedCrlNid()
    // itself returns NID_undef.
    return type != NID_undef && type == PackedCrlNid();
}

}  // namespace

// Re-encodes the response and decodes that DER with the mirror template to reach responseBytes.
// *bytes is filled only on the path that returns 1.
int GetResponseBytes(OCSP_RESPONSE* response, ResponseBytes* bytes) {
    if (response == nullptr)
        return -1;
    unsigned char* der = nullptr;
    int length = i2d_OCSP_RESPONSE(response, &der);
    if (length <= 0)
        return -1;
    const unsigned char* cursor = der;
    MirrorPtr mirror(reinterpret_cast<MIRROR_RESPONSE*>(
        ASN1_item_d2i(nullptr, &cursor, length, ASN1_ITEM_rptr(MIRROR_RESPONSE))));
    // ASN1_item_d2i builds new objects for the mirror, so the DER buffer can be freed straight
    // after decoding.
    OPENSSL_free(der);
    if (!mirror)
        return -1;
    if (mirror->responseBytes == nullptr)
        return 0;
    // This stays NID_undef for an OID that OpenSSL has no entry for, while type_name still
    // receives its text form.
    bytes->type_nid = OBJ_obj2nid(mirror->responseBytes->responseType);
    char name[128];
    // OBJ_obj2txt returns the full length even when the text was cut to fit, so the length is
    // clamped to the 127 characters actually written. For example, a 200-character result keeps
    // 127.
    int name_length = OBJ_obj2txt(name, sizeof name, mirror->responseBytes->responseType, 0);
    bytes->type_name.assign(name,
                            name_length > 0 ? std::min<size_t>(name_length, sizeof name - 1) : 0);
    const ASN1_OCTET_STRING* octets = mirror->responseBytes->response;
    const unsigned char* data = ASN1_STRING_get0_data(octets);
    bytes->octets.assign(data, data + ASN1_STRING_length(octets));
    return 1;
}

// Errors are raised under the function name OCSP_response_get1_bytype. The caller owns the
// returned pointer and frees it with FreeUnpackedResponse, passing the same *type.
void* UnpackResponse(OCSP_RESPONSE* response, int* type) {
    constexpr const char* kFunction = "OCSP_response_get1_bytype";
    ResponseBytes bytes;
    int present = GetResponseBytes(response, &bytes);
    if (present == 0) {
        RaiseError(kFunction, ERR_LIB_OCSP, OCSP_R_NO_RESPONSE_DATA);
        return nullptr;
    }
    if (present < 0) {
        RaiseError(kFunction, ERR_LIB_OCSP, ERR_R_ASN1_LIB);
        return nullptr;
    }
    *type = bytes.type_nid;
    if (IsBasic(bytes.type_nid))
        return OCSP_response_get1_basic(response);
    if (IsPackedCrl(bytes.type_nid))
        return UnpackPackedCrl(response);
    RaiseError(kFunction, ERR_LIB_OCSP, kReasonUnsupportedResponseType);
    return nullptr;
}

// The free function is chosen by type. For an unknown type an error is raised and nothing is
// freed.
void FreeUnpackedResponse(void* unpacked, int type) {
    if (unpacked == nullptr)
        return;
    if (IsBasic(type)) {
        OCSP_BASICRESP_free(static_cast<OCSP_BASICRESP*>(unpacked));
    } else if (IsPackedCrl(type)) {
        OCSP_PACKEDCRLRESP_free(static_cast<OCSP_PACKEDCRLRESP*>(unpacked));
    } else {
        RaiseError("OCSP_response_free_bytype", ERR_LIB_OCSP, kReasonUnsupportedResponseType);
    }
}

// Returns 0 for a null pointer or an unknown type. Otherwise it returns the result of that type's
// own status lookup, which fills the out-parameters.
int FindStatusInUnpacked(void* unpacked, int type, OCSP_CERTID* id, int* status, int* reason,
                         ASN1_GENERALIZEDTIME** revoked_at, ASN1_GENERALIZEDTIME** this_update,
                         ASN1_GENERALIZEDTIME** next_update) {
    if (unpacked == nullptr)
        return 0;
    if (IsBasic(type)) {
        return OCSP_resp_find_status(static_cast<OCSP_BASICRESP*>(unpacked), id, status, reason,
                                     revoked_at, this_update, next_update);
    }
    if (IsPackedCrl(type)) {
        return FindStatusInPackedCrl(static_cast<OCSP_PACKEDCRLRESP*>(unpacked), id, status, reason,
                                     revoked_at, this_update, next_update);
    }
    return 0;
}

// A null pointer or an unknown type gives 0, the same value OCSP_check_nonce returns when both
// nonces are present but differ.
int CheckNonceInUnpacked(OCSP_REQUEST* request, void* unpacked, int type) {
    if (unpacked != nullptr && IsBasic(type))
        return OCSP_check_nonce(request, static_cast<OCSP_BASICRESP*>(unpacked));
    if (unpacked != nullptr && IsPackedCrl(type))
        return kNonceNotSupported;
    return 0;
}

// Turns each NID into an ASN1_OBJECT, DER-encodes the stack as a SEQUENCE OF OBJECT IDENTIFIER,
// and wraps that DER as the extension's octet string. For example, {basic, NID_undef} yields a
// sequence with one element.
X509_EXTENSION* NewAcceptableResponsesExtension(const int* types, int count) {
    ObjectStackPtr objects(sk_ASN1_OBJECT_new_null());
    if (!objects)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        if (types[i] == NID_undef)
            continue;
        // The error mark lets a failed lookup of an unknown NID be dropped without leaving its
        // error queued. A successful lookup keeps any errors queued earlier.
        ERR_set_mark();
        ASN1_OBJECT* object = OBJ_nid2obj(types[i]);
        if (object == nullptr) {
            ERR_pop_to_mark();
            continue;
        }
        ERR_clear_last_mark();
        // If a push fails, the whole extension is abandoned, and the stack deleter frees only the
        // stack.
        if (sk_ASN1_OBJECT_push(objects.get(), object) <= 0)
            return nullptr;
    }
    unsigned char* der = nullptr;
    int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(objects.get()), &der,
                               ASN1_ITEM_rptr(ACCEPTABLE_RESPONSES));
    if (length <= 0)
        return nullptr;
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    X509_EXTENSION* extension = nullptr;
    if (value != nullptr && ASN1_OCTET_STRING_set(value, der, length) == 1) {
        extension =
            X509_EXTENSION_create_by_NID(nullptr, NID_id_pkix_OCSP_acceptableResponses, 0, value);
    }
    // X509_EXTENSION_create_by_NID copies the value into the extension, so the local string and
    // the DER are freed whether or not it succeeded.
    ASN1_OCTET_STRING_free(value);
    OPENSSL_free(der);
    return extension;
}

int FindSignerOfUnpacked(X509** signer, void* unpacked, int type, STACK_OF(X509) * certs,
                         X509_STORE* /*store*/, unsigned long flags) {
    *signer = nullptr;
    if (unpacked == nullptr)
        return 0;
    if (IsBasic(type))
        return FindBasicSigner(signer, static_cast<OCSP_BASICRESP*>(unpacked), certs, flags);
    if (IsPackedCrl(type)) {
        return FindPackedCrlSigner(signer, static_cast<OCSP_PACKEDCRLRESP*>(unpacked), certs,
                                   flags);
    }
    return 0;
}

int SignerHasNoCheck(X509* cert) {
    return cert != nullptr && X509_get_ext_by_NID(cert, NID_id_pkix_OCSP_noCheck, -1) >= 0 ? 1 : 0;
}

// `id` is used only on the PackedCRL path, and basic responses are verified without it.
int VerifyUnpacked(void* unpacked, int type, OCSP_CERTID* id, STACK_OF(X509) * certs,
                   X509_STORE* store, unsigned long flags) {
    if (unpacked == nullptr)
        return 0;
    if (IsBasic(type))
        return ocspext::VerifyBasicResponse(static_cast<OCSP_BASICRESP*>(unpacked), certs, store,
                                            flags);
    if (IsPackedCrl(type)) {
        return VerifyPackedCrl(static_cast<OCSP_PACKEDCRLRESP*>(unpacked), id, certs, store, flags);
    }
    return 0;
}

}  // namespace ocspext
