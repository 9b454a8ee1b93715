// Arbitrary bytes through the CRL reader: whatever it accepts must stay readable.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/crl/crl_index.h"

namespace {

// A certificate whose key and name match no CRL, so that the check runs to the verification.
X509* Signer() {
    static X509* cert = [] {
        X509* x = X509_new();
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Fuzz CA"), -1, -1, 0);
        X509_set_pubkey(x, key);
        EVP_PKEY_free(key);
        return x;
    }();
    return cert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto crl = engine::CRLIndex::Open(std::span<const uint8_t>(data, size));
    if (!crl)
        return 0;
    (void)crl->IssuerText();
    (void)crl->VerifySignature(Signer());
    (void)crl->Contains(Signer(), 0);
    return 0;
}
