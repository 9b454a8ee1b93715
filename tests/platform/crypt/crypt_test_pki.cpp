/*
 * Builds the certificates the crypt tests share, using the openssl-backed TestCa helpers, and
 * provides loading and hex helpers. The order matters: the root comes before the intermediate and
 * the responder, and the intermediate before the leaf.
 */
#include "tests/platform/crypt/crypt_test_pki.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace stwtest {

CryptPki::CryptPki(const std::filesystem::path& folder) : dir(folder) {
    root.emplace(TestCa::CreateRoot(dir / "root", "/C=DE/O=Stellwick Test/CN=Test Root CA"));
    intermediate.emplace(
        root->CreateSubordinate("inter", "/O=Stellwick Test/CN=Test Intermediate CA"));
    CertSpec expired;
    // A validity window long past, so any current time falls after notAfter; the same subject as
    // the root, but under a separate CA folder.
    expired.not_before = "20000101000000Z";
    expired.not_after = "20010101000000Z";
    expired_root.emplace(TestCa::CreateRoot(
        dir / "expired", "/C=DE/O=Stellwick Test/CN=Test Root CA", KeyAlg::EcP256, &expired));

    CertSpec responder_spec;
    responder_spec.subject = "/O=Stellwick Test/CN=Test Responder";
    responder_spec.key = KeyAlg::EcP256;
    // OCSP signing with the nocheck extension, as a delegated responder carries.
    responder_spec.ocsp_signing = true;
    responder_spec.ocsp_nocheck = true;
    responder = root->Issue("responder", responder_spec);

    CertSpec leaf_spec;
    leaf_spec.subject = "/O=Stellwick Test/CN=Leaf One";
    // No key is set, so TestCa's default key algorithm is used.
    leaf = intermediate->Issue("leaf", leaf_spec);

    CertSpec other_spec;
    other_spec.subject = "/O=Stellwick Test/CN=Other Leaf";
    other_spec.key = KeyAlg::EcP256;
    other_leaf = root->Issue("other", other_spec);
}

platform::crypt::Certificate LoadCertificate(const std::filesystem::path& der) {
    std::string bytes = ReadFileBytes(der);
    auto cert = platform::crypt::Certificate::FromDer(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // The path is recorded in the failure, and the throw stops the test instead of dereferencing
    // an empty result.
    EXPECT_TRUE(cert.ok()) << der;
    if (!cert)
        throw std::runtime_error("not a certificate: " + der.string());
    return *cert;
}

std::string ToHex(const platform::crypt::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        // Upper case, two digits per byte, high nibble first: {0x0A, 0xFF} gives "0AFF".
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace stwtest
