#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/crypt/crypt_error.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/crypt/revocation_api.h"

namespace platform::crypt {

using Bytes = std::vector<uint8_t>;

// Largest encoded certificate accepted from a file, a store or a caller.
inline constexpr size_t kMaxCertificateSize = 1024 * 1024;
// Largest certificate file read: the largest certificate in PEM, with room for text around it.
inline constexpr size_t kMaxCertificateFileSize = 2 * kMaxCertificateSize;

// A certificate context: the encoded bytes and their decoded form, shared by every copy (copies
// are the reference count; the last one frees it). Immutable once made.
class Certificate {
  public:
    // The DER must hold exactly one certificate and nothing after it. `origin` is the file the
    // bytes came from, when they came from a store folder.
    static Result<Certificate> FromDer(std::span<const uint8_t> der,
                                       const std::filesystem::path& origin = {});
    static Result<Certificate> FromX509(const X509* cert);
    // The certificate a caller's context holds; kEInvalidArg without a context or its bytes.
    static Result<Certificate> FromContext(PCCERT_CONTEXT context);
    // A certificate file that a person chose: DER, or the first certificate of a PEM text. The
    // file is read with the caller's rights and a link is followed.
    static Result<Certificate> FromChosenFile(const std::filesystem::path& path);

    const Bytes& der() const;
    const X509* x509() const;
    // A new reference to the decoded certificate, for OpenSSL calls that take ownership.
    X509Ptr CopyX509() const;
    const std::filesystem::path& origin() const;

    // The serial number's DER content octets in CryptoAPI's order: least significant first,
    // any DER pad byte kept (0x0AFF -> FF 0A, 0x80 -> 80 00).
    Bytes SerialNumber() const;
    Bytes IssuerDer() const;
    Bytes SubjectDer() const;
    // The key bits of SubjectPublicKeyInfo (the BIT STRING's octets, not the whole structure).
    Bytes PublicKeyBits() const;
    // SHA-1 of the encoding, as CryptoAPI's hash property.
    Bytes Thumbprint() const;

    // CertVerifyTimeValidity: -1 before notBefore, 1 after notAfter, 0 within.
    int CompareTimeValidity(std::time_t now) const;
    // The same encoded bytes.
    bool SameAs(const Certificate& other) const;
    long use_count() const { return data_.use_count(); }

  private:
    struct Data;
    explicit Certificate(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

}  // namespace platform::crypt
