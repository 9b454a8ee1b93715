#include "platform/crypt/certificate.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/files/file_read.h"

namespace platform::crypt {

struct Certificate::Data {
    Bytes der;
    X509Ptr x509;
    std::filesystem::path origin;
};

namespace {

// Certificates decoded lately, by their bytes and origin. Decoding is the dear part of making a
// certificate (OpenSSL decodes the public key through its provider machinery, tens of
// microseconds), and programs check the same certificates again and again. Certificates are
// immutable, so a decoded one can be handed out again as it is.
inline constexpr size_t kMaxDecodedCertificates = 128;
inline constexpr size_t kMaxDecodedCertificateSize = 16 * 1024;

class DecodedCertificates {
  public:
    template <class Make>
    Result<Certificate> Find(std::span<const uint8_t> der, const std::filesystem::path& origin,
                             Make make) {
        if (der.size() > kMaxDecodedCertificateSize)
            return make();
        const size_t hash = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
        {
            std::lock_guard lock(mutex_);
            auto [first, last] = by_hash_.equal_range(hash);
            for (auto it = first; it != last; ++it) {
                const Certificate& kept = *it->second;
                if (std::equal(der.begin(), der.end(), kept.der().begin(), kept.der().end()) &&
                    kept.origin() == origin) {
                    recent_.splice(recent_.begin(), recent_, it->second);
                    return kept;
                }
            }
        }
        auto made = make();
        if (!made)
            return made;
        std::lock_guard lock(mutex_);
        recent_.push_front(*made);
        by_hash_.emplace(hash, recent_.begin());
        if (recent_.size() > kMaxDecodedCertificates) {
            const Certificate& oldest = recent_.back();
            const size_t oldest_hash = std::hash<std::string_view>()(std::string_view(
                reinterpret_cast<const char*>(oldest.der().data()), oldest.der().size()));
            auto [first, last] = by_hash_.equal_range(oldest_hash);
            for (auto it = first; it != last; ++it) {
                if (it->second == std::prev(recent_.end())) {
                    by_hash_.erase(it);
                    break;
                }
            }
            recent_.pop_back();
        }
        return made;
    }

  private:
    std::mutex mutex_;
    std::list<Certificate> recent_;  // most recently used first
    std::unordered_multimap<size_t, std::list<Certificate>::iterator> by_hash_;
};

DecodedCertificates& Decoded() {
    static DecodedCertificates decoded;
    return decoded;
}

Bytes EncodeName(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t len = 0;
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &len) != 1)
        return {};
    return Bytes(der, der + len);
}

}  // namespace

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }; d2i_X509
// checks the structure, the caller's length must end exactly where it ends.
Result<Certificate> Certificate::FromDer(std::span<const uint8_t> der,
                                         const std::filesystem::path& origin) {
    if (der.empty() || der.size() > kMaxCertificateSize)
        return Result<Certificate>::Fail(kCryptEAsn1Error);
    return Decoded().Find(der, origin, [&]() -> Result<Certificate> {
        const unsigned char* p = der.data();
        X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (!x509 || p != der.data() + der.size())
            return Result<Certificate>::Fail(kCryptEAsn1Error);
        // OpenSSL fills a certificate's extension cache (key identifiers, usages) on first use;
        // a decoded certificate is shared by every thread that meets the same bytes, so the
        // cache is filled here, once, before any other thread can see it. What it finds wrong
        // is found again, and said, where the extensions are used.
        ERR_set_mark();
        X509_check_purpose(x509.get(), -1, 0);
        ERR_pop_to_mark();
        auto data = std::make_shared<Data>();
        data->der.assign(der.begin(), der.end());
        data->x509 = std::move(x509);
        data->origin = origin;
        return Certificate(std::move(data));
    });
}

Result<Certificate> Certificate::FromContext(PCCERT_CONTEXT context) {
    if (context == nullptr || context->pbCertEncoded == nullptr)
        return Result<Certificate>::Fail(kEInvalidArg);
    return FromDer(std::span<const uint8_t>(context->pbCertEncoded, context->cbCertEncoded));
}

Result<Certificate> Certificate::FromX509(const X509* cert) {
    if (cert == nullptr)
        return Result<Certificate>::Fail(kEInvalidArg);
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len <= 0)
        return Result<Certificate>::Fail(kCryptEAsn1Error);
    OpensslBytes owned(der);
    return FromDer(std::span<const uint8_t>(der, static_cast<size_t>(len)));
}

Result<Certificate> Certificate::FromChosenFile(const std::filesystem::path& path) {
    auto bytes = ReadChosenFile(path, kMaxCertificateFileSize);
    if (!bytes)
        return Result<Certificate>::Fail(bytes.error());
    if (bytes->find("-----BEGIN") == std::string::npos)
        return FromDer(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
    X509Ptr x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!x509)
        return Result<Certificate>::Fail(kCryptEAsn1Error);
    return FromX509(x509.get());
}

const Bytes& Certificate::der() const {
    return data_->der;
}
const X509* Certificate::x509() const {
    return data_->x509.get();
}
X509Ptr Certificate::CopyX509() const {
    X509_up_ref(data_->x509.get());
    return X509Ptr(data_->x509.get());
}
const std::filesystem::path& Certificate::origin() const {
    return data_->origin;
}

// INTEGER ::= tag 0x02, length, content octets (two's complement, big-endian, minimal with a
// pad byte when the top bit would otherwise flip the sign).
Bytes Certificate::SerialNumber() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(data_->x509.get());
    unsigned char* der = nullptr;
    int len = i2d_ASN1_INTEGER(serial, &der);
    if (len <= 2)
        return {};
    OpensslBytes owned(der);
    // Skip the tag and the (short or long form) length.
    size_t header = 2;
    if ((der[1] & 0x80) != 0)
        header += der[1] & 0x7F;
    if (header >= static_cast<size_t>(len))
        return {};
    Bytes out(der + header, der + len);
    std::reverse(out.begin(), out.end());
    return out;
}

Bytes Certificate::IssuerDer() const {
    return EncodeName(X509_get_issuer_name(data_->x509.get()));
}
Bytes Certificate::SubjectDer() const {
    return EncodeName(X509_get_subject_name(data_->x509.get()));
}

Bytes Certificate::PublicKeyBits() const {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(data_->x509.get());
    if (bits == nullptr)
        return {};
    const unsigned char* p = ASN1_STRING_get0_data(bits);
    return Bytes(p, p + ASN1_STRING_length(bits));
}

Bytes Certificate::Thumbprint() const {
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(data_->der.data(), data_->der.size(), out.data());
    return out;
}

int Certificate::CompareTimeValidity(std::time_t now) const {
    std::time_t t = now;
    if (X509_cmp_time(X509_get0_notBefore(data_->x509.get()), &t) > 0)
        return -1;
    if (X509_cmp_time(X509_get0_notAfter(data_->x509.get()), &t) < 0)
        return 1;
    return 0;
}

bool Certificate::SameAs(const Certificate& other) const {
    return data_ == other.data_ || data_->der == other.data_->der;
}

}  // namespace platform::crypt
