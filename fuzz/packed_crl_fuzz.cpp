// Feeds arbitrary bytes to the PackedCRL decoder and everything that reads a decoded response:
// the lookup, the segment signature check and the printer.
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ocspext/ocsp_objects.h"
#include "ocspext/packed_crl.h"
#include "ocspext/response_types.h"
#include "platform/crypt/openssl_ptr.h"

namespace {

// Writes a DER length: the short form below 0x80, otherwise 0x80 plus the count of big-endian
// bytes that follow. Example: 300 is 0x12c, giving 0x82 0x01 0x2c.
void AppendLength(std::string* out, size_t length) {
    if (length < 0x80) {
        *out += static_cast<char>(length);
        return;
    }
    std::string bytes;
    for (size_t rest = length; rest != 0; rest >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(rest & 0xff));
    *out += static_cast<char>(0x80 | bytes.size());
    *out += bytes;
}

// Builds one DER element: the tag, its length, then the value bytes unchanged.
std::string Tlv(unsigned char tag, const std::string& value) {
    std::string out(1, static_cast<char>(tag));
    AppendLength(&out, value.size());
    return out + value;
}

// OCSPResponse { successful, [0] { PackedCRL type, OCTET STRING data } }
std::string WrapAsResponse(const uint8_t* data, size_t size) {
    static const std::string kOid("\x06\x09\x2b\x06\x01\x04\x01\x83\x9d\x35\x05", 11);
    // The fuzz input becomes the octet string's content, so every input reaches the PackedCRL
    // decoder inside a well-formed envelope.
    std::string bytes =
        Tlv(0x30, kOid + Tlv(0x04, std::string(reinterpret_cast<const char*>(data), size)));
    return Tlv(0x30, std::string("\x0a\x01\x00", 3) + Tlv(0xa0, bytes));
}

EVP_PKEY* FixedKey() {
    // The key is generated once per process and reused for every input.
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = ocspext::InitOcspExtensions();
    if (!ready)
        return 0;
    std::string der = WrapAsResponse(data, size);
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    platform::crypt::OcspResponsePtr response(
        d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size())));
    if (!response)
        return 0;
    // Only a response that unpacks as the typed response is searched and checked; the printer runs
    // on every parsed response.
    ocspext::TypedResponse unpacked(response.get());
    if (unpacked) {
        auto* packed = static_cast<ocspext::OCSP_PACKEDCRLRESP*>(unpacked.get());
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        // The serial and key hash are drawn from the input so that lookups vary. Example: with
        // size 10, data[8] = 2 and data[9] = 5, the serial is 5*131+2 = 657. Inputs of 8 bytes or
        // fewer use 0.
        ASN1_INTEGER_set_uint64(serial, size > 8 ? data[size - 1] * 131u + data[size - 2] : 0);
        ASN1_BIT_STRING* key = ASN1_BIT_STRING_new();
        // The key hash takes the first size % 32 input bytes, anywhere from none to 31.
        ASN1_BIT_STRING_set(key, const_cast<unsigned char*>(data), static_cast<int>(size % 32));
        platform::crypt::OcspCertIdPtr id(
            OCSP_cert_id_new(EVP_sha1(), packed->response->header->issuer, key, serial));
        int status = 0;
        ocspext::FindStatusInPackedCrl(packed, id.get(), &status, nullptr, nullptr, nullptr,
                                       nullptr);
        ocspext::CheckPackedCrlSegment(packed, FixedKey());
        ASN1_BIT_STRING_free(key);
        ASN1_INTEGER_free(serial);
    }
    platform::crypt::BioPtr out(BIO_new(BIO_s_mem()));
    ocspext::PrintOcspResponse(out.get(), response.get(), 0);
    // Errors left on OpenSSL's queue are cleared so they do not carry into the next input.
    ERR_clear_error();
    return 0;
}
