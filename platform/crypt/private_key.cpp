/*
 * Stores and loads a certificate's private key as a PEM file at the certificate's origin path with
 * its extension replaced by ".key". StorePrivateKey writes an unencrypted PEM through
 * WriteFileReplacing with owner-only mode. AcquirePrivateKey reads the file through ReadSmallFile,
 * parses it and can check that it matches the certificate. Both wipe their copy of the PEM text
 * after use.
 */
#include "platform/crypt/private_key.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/files/file_read.h"
#include "platform/files/file_replacement.h"

namespace platform::crypt {
namespace {

constexpr mode_t kKeyFileMode = 0600;

// For an origin of "/store/abc.cer" the key path is "/store/abc.key". An empty origin gives an
// empty path, which both callers treat as having no key location.
std::filesystem::path KeyPath(const Certificate& cert) {
    if (cert.origin().empty())
        return {};
    std::filesystem::path path = cert.origin();
    return path.replace_extension(".key");
}

}  // namespace

ErrorCode StorePrivateKey(const Certificate& cert, const EVP_PKEY* key) {
    std::filesystem::path path = KeyPath(cert);
    if (path.empty() || key == nullptr)
        return kEInvalidArg;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return kNteBadKey;
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<size_t>(len));
    ErrorCode error = WriteFileReplacing(path, pem, kKeyFileMode);
    // The copy is wiped whether or not the write succeeded.
    OPENSSL_cleanse(pem.data(), pem.size());
    return error;
}

Result<EvpPkeyPtr> AcquirePrivateKey(const Certificate& cert, bool compare_key) {
    std::filesystem::path path = KeyPath(cert);
    if (path.empty())
        return Result<EvpPkeyPtr>::Fail(kCryptENoKeyProperty);
    auto pem = ReadSmallFile(path, kMaxPrivateKeyFileSize);
    if (!pem) {
        // A missing file is reported as the key being absent; any other read error is passed on
        // unchanged.
        return Result<EvpPkeyPtr>::Fail(pem.error() == kErrorFileNotFound ? kCryptENoKeyProperty
                                                                          : pem.error());
    }
    BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    OPENSSL_cleanse(pem->data(), pem->size());
    // Parsing may leave errors queued even on success, so the queue is cleared on every path.
    ERR_clear_error();
    if (!key)
        return Result<EvpPkeyPtr>::Fail(kNteBadKey);
    // EVP_PKEY_eq returns 1 only when the public parts match; any other result fails the check.
    if (compare_key && EVP_PKEY_eq(key.get(), X509_get0_pubkey(cert.x509())) != 1)
        return Result<EvpPkeyPtr>::Fail(kNteBadPublicKey);
    return key;
}

}  // namespace platform::crypt
