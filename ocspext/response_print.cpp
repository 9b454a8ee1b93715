/*
 * Prints an OCSP response as indented text to a BIO: the status line, the response type, then
 * either the basic response or the PackedCRL body through PrintPackedCrlResponse. The basic part
 * covers responder, singles, extensions, signature and certificates. The ResponseData version is
 * recovered by re-encoding the response data and decoding it with a mirror template that keeps the
 * other fields opaque. Each helper stops at the first failed write, and PrintOcspResponse turns
 * that into 0.
 */
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "ocspext/ocsp_objects.h"
#include "ocspext/response_types.h"
#include "platform/crypt/openssl_ptr.h"

namespace ocspext {
namespace {

// Mirror of ResponseData for its version, which OpenSSL 3 does not expose:
// ResponseData ::= SEQUENCE { version [0] EXPLICIT INTEGER DEFAULT v1, responderID ResponderID,
//   producedAt GeneralizedTime, responses SEQUENCE OF SingleResponse,
//   responseExtensions [1] EXPLICIT Extensions OPTIONAL }
struct MIRROR_RESPDATA {
    // Explicit [0] and optional: null when the DER omits it for the default v1.
    ASN1_INTEGER* version;
    // Held as ASN1_ANY, so this and the next two fields are only skipped over, not interpreted.
    ASN1_TYPE* responderId;
    ASN1_TYPE* producedAt;
    ASN1_TYPE* responses;
    STACK_OF(X509_EXTENSION) * extensions;
};

// clang-format off
ASN1_SEQUENCE(MIRROR_RESPDATA) = {
    ASN1_EXP_OPT(MIRROR_RESPDATA, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(MIRROR_RESPDATA, responderId, ASN1_ANY),
    ASN1_SIMPLE(MIRROR_RESPDATA, producedAt, ASN1_ANY),
    ASN1_SIMPLE(MIRROR_RESPDATA, responses, ASN1_ANY),
    ASN1_EXP_SEQUENCE_OF_OPT(MIRROR_RESPDATA, extensions, X509_EXTENSION, 1),
} ASN1_SEQUENCE_END(MIRROR_RESPDATA);
// clang-format on

long ResponseDataVersion(const OCSP_BASICRESP* response) {
    // With *der null, i2d allocates the buffer, which OPENSSL_free releases below.
    unsigned char* der = nullptr;
    int length =
        i2d_OCSP_RESPDATA(const_cast<OCSP_RESPDATA*>(OCSP_resp_get0_respdata(response)), &der);
    // An encoding failure is shown as version 0, printed as 1.
    if (length <= 0)
        return 0;
    const unsigned char* cursor = der;
    auto* mirror = reinterpret_cast<MIRROR_RESPDATA*>(
        ASN1_item_d2i(nullptr, &cursor, length, ASN1_ITEM_rptr(MIRROR_RESPDATA)));
    OPENSSL_free(der);
    // A decode failure and an absent version both give 0; ASN1_item_free does nothing with a null
    // mirror.
    long version =
        mirror != nullptr && mirror->version != nullptr ? ASN1_INTEGER_get(mirror->version) : 0;
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(mirror), ASN1_ITEM_rptr(MIRROR_RESPDATA));
    return version;
}

// A stack that lends the extensions of an object without owning them.
struct BorrowedExtensions {
    // Created in the member initialiser, before the constructor body runs. If allocation fails it
    // stays null, and the loop adds nothing.
    STACK_OF(X509_EXTENSION) * stack = sk_X509_EXTENSION_new_null();
    // Frees only the stack, never the extensions, which still belong to the object they came from.
    ~BorrowedExtensions() { sk_X509_EXTENSION_free(stack); }
    BorrowedExtensions(const BorrowedExtensions&) = delete;
    BorrowedExtensions& operator=(const BorrowedExtensions&) = delete;
    template <typename Count, typename Get, typename T>
    BorrowedExtensions(T* object, Count count, Get get) {
        // count and get are an object's extension accessors, such as OCSP_SINGLERESP_get_ext_count
        // and OCSP_SINGLERESP_get_ext; each extension is pushed by pointer.
        for (int i = 0; stack != nullptr && i < count(object); ++i)
            sk_X509_EXTENSION_push(stack, get(object, i));
    }
};

bool PrintCertId(BIO* out, const OCSP_CERTID* id, int indent) {
    ASN1_OCTET_STRING* name_hash = nullptr;
    ASN1_OBJECT* algorithm = nullptr;
    ASN1_OCTET_STRING* key_hash = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // Yields borrowed pointers into the id; the const_cast matches the accessor's non-const
    // parameter.
    if (OCSP_id_get0_info(&name_hash, &algorithm, &key_hash, &serial,
                          const_cast<OCSP_CERTID*>(id)) != 1) {
        return false;
    }
    int inner = indent + 2;
    // %*s with an empty string pads by indent spaces; the fields sit two columns deeper.
    return BIO_printf(out, "%*sCertificate ID:\n", indent, "") > 0 &&
           BIO_printf(out, "%*sHash Algorithm: ", inner, "") > 0 &&
           i2a_ASN1_OBJECT(out, algorithm) > 0 &&
           BIO_printf(out, "\n%*sIssuer Name Hash: ", inner, "") > 0 &&
           i2a_ASN1_STRING(out, name_hash, 0) > 0 &&
           BIO_printf(out, "\n%*sIssuer Key Hash: ", inner, "") > 0 &&
           i2a_ASN1_STRING(out, key_hash, 0) > 0 &&
           BIO_printf(out, "\n%*sSerial Number: ", inner, "") > 0 &&
           i2a_ASN1_INTEGER(out, serial) > 0 && BIO_puts(out, "\n") > 0;
}

bool PrintSingle(BIO* out, OCSP_SINGLERESP* single, unsigned long flags) {
    int reason = OCSP_REVOKED_STATUS_NOSTATUS;
    ASN1_GENERALIZEDTIME* revoked_at = nullptr;
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = nullptr;
    // reason is written only for a revoked status, and it decides below whether a reason line
    // appears.
    int status = OCSP_single_get0_status(single, &reason, &revoked_at, &this_update, &next_update);
    if (!PrintCertId(out, OCSP_SINGLERESP_get0_id(single), 4) ||
        BIO_printf(out, "    Cert Status: %s", OCSP_cert_status_str(status)) <= 0) {
        return false;
    }
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        if (BIO_puts(out, "\n    Revocation Time: ") <= 0 ||
            (revoked_at != nullptr && ASN1_GENERALIZEDTIME_print(out, revoked_at) != 1)) {
            return false;
        }
        if (reason != OCSP_REVOKED_STATUS_NOSTATUS &&
            BIO_printf(out, "\n    Revocation Reason: %s (0x%x)", OCSP_crl_reason_str(reason),
                       reason) <= 0) {
            return false;
        }
    }
    if (BIO_puts(out, "\n    This Update: ") <= 0 ||
        (this_update != nullptr && ASN1_GENERALIZEDTIME_print(out, this_update) != 1)) {
        return false;
    }
    if (next_update != nullptr && (BIO_puts(out, "\n    Next Update: ") <= 0 ||
                                   ASN1_GENERALIZEDTIME_print(out, next_update) != 1)) {
        return false;
    }
    // Copied into a borrowed stack because X509V3_extensions_print takes a stack, not accessors.
    BorrowedExtensions extensions(single, OCSP_SINGLERESP_get_ext_count, OCSP_SINGLERESP_get_ext);
    return BIO_puts(out, "\n") > 0 &&
           X509V3_extensions_print(out, "Response Single Extensions", extensions.stack, flags, 8) ==
               1 &&
           BIO_puts(out, "\n") > 0;
}

bool PrintBasic(BIO* out, OCSP_RESPONSE* response, unsigned long flags) {
    // get1 returns a decoded copy owned here. Null means the bytes are not a basic response, which
    // prints a note and counts as success.
    platform::crypt::OcspBasicPtr basic(OCSP_response_get1_basic(response));
    if (!basic)
        return BIO_puts(out, "\n    Not OCSP basic response\n") > 0;
    long version = ResponseDataVersion(basic.get());
    if (BIO_printf(out, "\n    Version: %lu (0x%lx)\n", static_cast<unsigned long>(version) + 1,
                   static_cast<unsigned long>(version)) <= 0 ||
        BIO_puts(out, "    Responder Id: ") <= 0) {
        return false;
    }
    const ASN1_OCTET_STRING* key_hash = nullptr;
    const X509_NAME* name = nullptr;
    if (OCSP_resp_get0_id(basic.get(), &key_hash, &name) != 1)
        return false;
    // A byName responder prints on one line; a byKey responder prints its key hash in hex.
    if (name != nullptr ? X509_NAME_print_ex(out, name, 0, XN_FLAG_ONELINE) < 0
                        : i2a_ASN1_STRING(out, key_hash, 0) <= 0) {
        return false;
    }
    if (BIO_puts(out, "\n    Produced At: ") <= 0 ||
        ASN1_GENERALIZEDTIME_print(out, OCSP_resp_get0_produced_at(basic.get())) != 1 ||
        BIO_puts(out, "\n    Responses:\n") <= 0) {
        return false;
    }
    for (int i = 0; i < OCSP_resp_count(basic.get()); ++i) {
        if (!PrintSingle(out, OCSP_resp_get0(basic.get(), i), flags))
            return false;
    }
    BorrowedExtensions extensions(basic.get(), OCSP_BASICRESP_get_ext_count,
                                  OCSP_BASICRESP_get_ext);
    if (X509V3_extensions_print(out, "Response Extensions", extensions.stack, flags, 4) != 1 ||
        X509_signature_print(out, OCSP_resp_get0_tbs_sigalg(basic.get()),
                             OCSP_resp_get0_signature(basic.get())) != 1) {
        return false;
    }
    const STACK_OF(X509)* certs = OCSP_resp_get0_certs(basic.get());
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        if (X509_print(out, cert) != 1 || PEM_write_bio_X509(out, cert) != 1)
            return false;
    }
    return true;
}

}  // namespace

int PrintOcspResponse(BIO* out, OCSP_RESPONSE* response, unsigned long flags) {
    int status = OCSP_response_status(response);
    if (BIO_puts(out, "OCSP Response Data:\n") <= 0 ||
        BIO_printf(out, "    OCSP Response Status: %s (0x%x)\n", OCSP_response_status_str(status),
                   status) <= 0) {
        return 0;
    }
    ResponseBytes bytes;
    int present = GetResponseBytes(response, &bytes);
    // A response without responseBytes, such as one with an error status, ends after the status
    // line with 1.
    if (present == 0)
        return 1;
    if (present < 0 || BIO_printf(out, "    Response Type: %s", bytes.type_name.c_str()) <= 0)
        return 0;
    if (bytes.type_nid == NID_id_pkix_OCSP_basic)
        return PrintBasic(out, response, flags) ? 1 : 0;
    // Testing NID_undef first means no type matches before registration.
    if (bytes.type_nid != NID_undef && bytes.type_nid == PackedCrlNid())
        return PrintPackedCrlResponse(out, response, flags);
    // An unknown type gets a note but reports 0.
    BIO_puts(out, " (unknown response type)\n");
    return 0;
}

}  // namespace ocspext
