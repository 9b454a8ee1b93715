/*
 * Builds PackedCRL test responses by writing openssl asn1parse genconf text, encoding it with the
 * openssl command line and signing with openssl dgst. BuildPackedCrl first encodes the header,
 * first certificate, bitmap and optional segment extensions separately and concatenates their DER
 * as the signed bytes. It then writes the whole response document with that signature embedded as
 * hex. WrapResponseBytes places the result into an OCSPResponse. The remaining helpers decode DER,
 * load PEM certificates and build SHA-1 certificate ids for the tests.
 */
#include "tests/ocspext/packed_crl_fixture.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>

#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace ocspext_test {
namespace {

// Splits "/CN=x/O=y" into (CN,x),(O,y), skipping the empty piece before the leading slash. A piece
// without '=' gets npos from find, so both type and value become the whole piece.
std::vector<std::pair<std::string, std::string>> SplitSubject(const std::string& subject) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::stringstream stream(subject);
    std::string piece;
    while (std::getline(stream, piece, '/')) {
        if (piece.empty())
            continue;
        auto equals = piece.find('=');
        parts.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
    }
    return parts;
}

// genconf sections for a Name; `prefix` keeps section names apart.
std::string NameSections(const std::string& prefix, const std::string& subject) {
    std::string top = "[" + prefix + "]\n";
    std::string rest;
    int i = 0;
    // Each attribute gets its own RDN SET holding one type-value pair, numbered from 0. For
    // example, "/CN=a/O=b" with prefix issuer yields issuer_rdn0/issuer_atv0 and
    // issuer_rdn1/issuer_atv1.
    for (const auto& [type, value] : SplitSubject(subject)) {
        std::string rdn = prefix + "_rdn" + std::to_string(i);
        std::string atv = prefix + "_atv" + std::to_string(i);
        top += "rdn" + std::to_string(i) + "=SET:" + rdn + "\n";
        rest += "[" + rdn + "]\natv=SEQUENCE:" + atv + "\n";
        rest += "[" + atv + "]\ntype=OID:" + type + "\nvalue=UTF8String:" + value + "\n";
        ++i;
    }
    return top + rest;
}

// The header, sigalg, issuer and authority sections are referenced by name. So the same text must
// be present in every genconf document that encodes SEQUENCE:header.
std::string HeaderSections(const PackedCrlSpec& spec) {
    std::string text = "[header]\n";
    // The version field is written only when asked, so the default header has none.
    if (spec.with_version)
        text += "version=INTEGER:0\n";
    text += "signature=SEQUENCE:sigalg\nissuer=SEQUENCE:issuer\nauthority=SEQUENCE:authority\n";
    text += "thisUpdate=GENTIME:20261201000000Z\n";
    if (!spec.next_update.empty())
        text += "nextUpdate=GENTIME:" + spec.next_update + "\n";
    // min and max are fixed at 1000 and 1031, the span of the default 32-bit map that starts at
    // first_certificate 1000.
    text += "min=INTEGER:1000\nmax=INTEGER:1031\n";
    text += "exts=EXPLICIT:0,SEQUENCE:header_exts\n";
    text += "[sigalg]\nalgorithm=OID:" + spec.signature_algorithm + "\n";
    if (spec.rsa_null_parameters)
        text += "parameters=NULL\n";
    text += "[header_exts]\next0=SEQUENCE:header_ext0\n";
    text += "[header_ext0]\nid=OID:1.3.6.1.4.1.52917.99\nvalue=FORMAT:HEX,OCTETSTRING:0500\n";
    text += NameSections("issuer", spec.issuer_subject);
    text += NameSections("authority", spec.authority_subject);
    return text;
}

std::string SegmentExtensionSections() {
    return "[segment_exts]\next0=SEQUENCE:segment_ext0\n"
           "[segment_ext0]\nid=OID:1.3.6.1.4.1.52917.98\nvalue=FORMAT:HEX,OCTETSTRING:020101\n";
}

// Uppercase hex, two digits per byte, high nibble first, as needed by FORMAT:HEX values in genconf
// text.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

// Writes config to name.cnf under dir and returns the DER that openssl writes to name.der. If
// openssl fails, the result is an empty string.
std::string Genconf(const std::filesystem::path& dir, const std::string& name,
                    const std::string& config) {
    auto conf = dir / (name + ".cnf");
    auto der = dir / (name + ".der");
    stwtest::WriteFileBytes(conf, config);
    if (!stwtest::Openssl({"asn1parse", "-genconf", conf.string(), "-out", der.string(), "-noout"}))
        return {};
    return stwtest::ReadFileBytes(der);
}

std::string BuildPackedCrl(const std::filesystem::path& dir, const PackedCrlSpec& spec) {
    std::filesystem::create_directories(dir);
    std::string header = HeaderSections(spec);
    // The signed bytes are the DER of the header, the first certificate, the bitmap and, when
    // enabled, the segment extensions, concatenated in that order with no enclosing SEQUENCE.
    // segment0 below repeats these fields in the same order.
    std::string tbs = Genconf(dir, "header", "asn1=SEQUENCE:header\n" + header);
    tbs += Genconf(dir, "first", "asn1=INTEGER:" + spec.first_certificate + "\n");
    tbs += Genconf(dir, "bitmap", "asn1=" + spec.bitmap + "\n");
    if (spec.segment_extension)
        tbs += Genconf(dir, "segexts", "asn1=SEQUENCE:segment_exts\n" + SegmentExtensionSections());
    stwtest::WriteFileBytes(dir / "tbs.bin", tbs);
    // dgst hashes tbs.bin with spec.digest and signs it with the key file, so the key type must
    // agree with spec.signature_algorithm in the header.
    if (!stwtest::Openssl({"dgst", "-" + spec.digest, "-sign", spec.signing_key.string(), "-out",
                           (dir / "sig.bin").string(), (dir / "tbs.bin").string()})) {
        return {};
    }
    std::string signature = Hex(stwtest::ReadFileBytes(dir / "sig.bin"));

    // The one signature is written both as the response's signatureValue and as segment 0's
    // signature.
    std::string doc = "asn1=SEQUENCE:resp\n[resp]\nresponse=SEQUENCE:single\n";
    doc += "[single]\nheader=SEQUENCE:header\nbody=SEQUENCE:body\n";
    doc += "signatureValue=FORMAT:HEX,BITSTRING:" + signature + "\n";
    doc += "[body]\nseg0=SEQUENCE:segment0\n";
    if (spec.second_segment)
        doc += "seg1=SEQUENCE:segment1\n";
    doc += "[segment0]\nfirst=INTEGER:" + spec.first_certificate + "\n";
    // tamper_bitmap replaces only the encoded map, after signing, so the segment signature still
    // covers the original spec.bitmap.
    doc += "bitmap=" + (spec.tamper_bitmap.empty() ? spec.bitmap : spec.tamper_bitmap) + "\n";
    if (spec.segment_extension)
        doc += "exts=EXPLICIT:0,SEQUENCE:segment_exts\n";
    doc += "signature=FORMAT:HEX,BITSTRING:" + signature + "\n";
    // Segment 1 has fixed fields and a one-byte signature that is not made by any key.
    if (spec.second_segment) {
        doc +=
            "[segment1]\nfirst=INTEGER:5000\nbitmap=FORMAT:HEX,BITSTRING:FF\n"
            "signature=FORMAT:HEX,BITSTRING:00\n";
    }
    // The header sections are appended once; both [single]'s header entry and the sections they
    // name resolve against them.
    doc += header;
    if (spec.segment_extension)
        doc += SegmentExtensionSections();
    return Genconf(dir, "packedcrl", doc);
}

// Builds an OCSPResponse with status 0 whose responseBytes carry octets unchanged under type_oid,
// hex-encoded for genconf.
std::string WrapResponseBytes(const std::filesystem::path& dir, const std::string& type_oid,
                              const std::string& octets) {
    return Genconf(dir, "response",
                   "asn1=SEQUENCE:response\n[response]\nstatus=ENUMERATED:0\n"
                   "bytes=EXPLICIT:0,SEQUENCE:bytes\n[bytes]\ntype=OID:" +
                       type_oid + "\nresponse=FORMAT:HEX,OCTETSTRING:" + Hex(octets) + "\n");
}

OCSP_RESPONSE* DecodeResponse(const std::string& der) {
    // d2i advances the pointer it is given, so a local cursor is passed. The result is null on
    // malformed DER and is owned by the caller.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size()));
}

X509* LoadCert(const std::filesystem::path& pem) {
    BIO* file = BIO_new_file(pem.string().c_str(), "r");
    X509* cert = file != nullptr ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(file);
    return cert;
}

OCSP_CERTID* MakeId(X509* issuer, const std::string& serial) {
    BIGNUM* number = nullptr;
    // A "0x" prefix selects hex for the rest; otherwise the whole string is read as decimal, so
    // "0x3E8" and "1000" give the same serial.
    if (serial.rfind("0x", 0) == 0) {
        BN_hex2bn(&number, serial.c_str() + 2);
    } else {
        BN_dec2bn(&number, serial.c_str());
    }
    ASN1_INTEGER* value = BN_to_ASN1_INTEGER(number, nullptr);
    // The id carries SHA-1 hashes of the issuer's subject name and public key bits plus the
    // serial. OCSP_cert_id_new copies the serial, so value and number are freed right after.
    OCSP_CERTID* id = OCSP_cert_id_new(EVP_sha1(), X509_get_subject_name(issuer),
                                       X509_get0_pubkey_bitstr(issuer), value);
    ASN1_INTEGER_free(value);
    BN_free(number);
    return id;
}

}  // namespace ocspext_test
