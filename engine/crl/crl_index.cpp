#include "engine/crl/crl_index.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "engine/crl/asn1_time.h"
#include "platform/scratch_pages.h"

namespace engine {
namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagExplicit0 = 0xA0;
// Longer lengths would exceed any CRL this reader maps.
constexpr int kMaxLengthOctets = 4;
constexpr unsigned long kIssuerPrintFlags = 0x420000;
// Serials up to this DER size are looked up without a heap allocation.
constexpr size_t kSmallSerialDer = 64;

struct Element {
    uint8_t tag = 0;
    uint64_t start = 0;    // the tag octet
    uint64_t content = 0;  // first content octet
    uint64_t end = 0;      // one past the last content octet
};

// Identifier and length octets: one tag octet (low-tag-number form only), then either one
// length octet below 0x80, or 0x81..0x84 followed by that many big-endian length octets.
// The indefinite form (0x80) is not DER. `next` yields the following octet or -1 at the end.
template <class NextOctet>
bool ReadHeader(NextOctet next, uint8_t* tag, uint64_t* length, unsigned* header_size) {
    const int t = next();
    if (t < 0 || (t & 0x1F) == 0x1F)
        return false;
    const int first = next();
    if (first < 0 || first == 0x80)
        return false;
    *tag = static_cast<uint8_t>(t);
    if (first < 0x80) {
        *length = static_cast<uint64_t>(first);
        *header_size = 2;
        return true;
    }
    const int octets = first & 0x7F;
    if (octets > kMaxLengthOctets)
        return false;
    uint64_t value = 0;
    for (int i = 0; i < octets; ++i) {
        const int b = next();
        if (b < 0)
            return false;
        value = (value << 8) | static_cast<uint64_t>(b);
    }
    *length = value;
    *header_size = 2 + static_cast<unsigned>(octets);
    return true;
}

// The element at the stream's position, which must end within `limit`; the stream is left at
// its content.
bool ReadElement(ByteStream& s, uint64_t limit, Element* out) {
    out->start = s.Position();
    uint64_t length;
    unsigned header_size;
    if (!ReadHeader([&s] { return s.GetByte(); }, &out->tag, &length, &header_size))
        return false;
    out->content = out->start + header_size;
    if (out->content > limit || length > limit - out->content)
        return false;
    out->end = out->content + length;
    return true;
}

bool ExpectElement(ByteStream& s, uint8_t tag, uint64_t limit, Element* out) {
    return ReadElement(s, limit, out) && out->tag == tag;
}

// The same reader over bytes already in memory; `pos` advances to the content.
bool ReadElementAt(std::span<const uint8_t> bytes, uint64_t& pos, uint64_t limit, Element* out) {
    out->start = pos;
    uint64_t length;
    unsigned header_size;
    auto next = [&]() -> int { return pos < limit ? bytes[pos++] : -1; };
    if (!ReadHeader(next, &out->tag, &length, &header_size))
        return false;
    out->content = pos;
    if (length > limit - pos)
        return false;
    out->end = pos + length;
    return true;
}

// The content octets of the serial INTEGER of a revoked entry already checked by BuildIndex.
std::span<const uint8_t> SerialAt(const uint8_t* base, uint32_t offset) {
    const uint8_t* p = base + offset + 1;
    p += *p < 0x80 ? 1 : 1 + (*p & 0x7F);  // entry length
    ++p;                                   // INTEGER tag
    size_t length = *p;
    if (length < 0x80) {
        ++p;
    } else {
        const int octets = length & 0x7F;
        length = 0;
        for (int i = 1; i <= octets; ++i)
            length = (length << 8) | p[i];
        p += 1 + octets;
    }
    return {p, length};
}

// Drops the sign-extension octets that a non-minimal encoding may carry.
std::span<const uint8_t> Minimal(std::span<const uint8_t> v) {
    while (v.size() > 1 && ((v[0] == 0x00 && v[1] < 0x80) || (v[0] == 0xFF && v[1] >= 0x80)))
        v = v.subspan(1);
    return v;
}

// Compares two INTEGER contents (big-endian two's complement) by value.
int CompareIntegers(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    a = Minimal(a);
    b = Minimal(b);
    const bool a_negative = a[0] >= 0x80;
    const bool b_negative = b[0] >= 0x80;
    if (a_negative != b_negative)
        return a_negative ? -1 : 1;
    if (a.size() != b.size()) {
        const bool a_longer = a.size() > b.size();
        return (a_longer != a_negative) ? 1 : -1;
    }
    const int c = std::memcmp(a.data(), b.data(), a.size());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A key that never orders two serials against their values (a < b gives key(a) <= key(b)):
// the magnitude's length and first seven octets for positive serials, 0 for the rest.
uint64_t FenceKey(std::span<const uint8_t> content) {
    std::span<const uint8_t> v = Minimal(content);
    if (v[0] >= 0x80)
        return 0;
    if (v[0] == 0x00)
        v = v.subspan(1);
    uint64_t key = static_cast<uint64_t>(std::min<size_t>(v.size(), 0xFF)) << 56;
    for (size_t i = 0; i < 7 && i < v.size(); ++i)
        key |= static_cast<uint64_t>(v[i]) << (48 - 8 * i);
    return key;
}

// Sorts the offsets as `less` orders them. The serials lie scattered over the whole file, so
// each comparison through `less` costs cache misses; (key, offset) pairs in one array settle
// most comparisons on the key. The pairs live in memory of their own that is returned at once.
template <class Less>
void SortByKeyFirst(const uint8_t* base, std::vector<uint32_t>& offsets, Less less) {
    const size_t bytes = offsets.size() * sizeof(uint64_t);
    const platform::ScratchPages scratch(bytes);
    if (!scratch.data()) {
        std::sort(offsets.begin(), offsets.end(), less);
        return;
    }
    const std::span<uint64_t> pairs(static_cast<uint64_t*>(scratch.data()), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        pairs[i] = (FenceKey(SerialAt(base, offsets[i])) & ~0xFFFFFFFFull) | offsets[i];
    std::sort(pairs.begin(), pairs.end(), [base](uint64_t a, uint64_t b) {
        if ((a >> 32) != (b >> 32))
            return (a >> 32) < (b >> 32);
        return CompareIntegers(SerialAt(base, static_cast<uint32_t>(a)),
                               SerialAt(base, static_cast<uint32_t>(b))) < 0;
    });
    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = static_cast<uint32_t>(pairs[i]);
}

template <class T, auto Decode, auto Free>
std::unique_ptr<T, decltype(Free)> DecodeWhole(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    std::unique_ptr<T, decltype(Free)> out(Decode(nullptr, &p, static_cast<long>(der.size())),
                                           Free);
    if (out && p != der.data() + der.size())
        out.reset();
    return out;
}

std::optional<int64_t> DecodeTime(std::span<const uint8_t> der, uint8_t tag) {
    if (tag == kTagUtcTime) {
        auto t = DecodeWhole<ASN1_UTCTIME, d2i_ASN1_UTCTIME, ASN1_UTCTIME_free>(der);
        return t ? ASN1_UTCTIME_get(t.get()) : std::nullopt;
    }
    auto t =
        DecodeWhole<ASN1_GENERALIZEDTIME, d2i_ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>(der);
    return t ? ASN1_GENERALIZEDTIME_get(t.get()) : std::nullopt;
}

}  // namespace

std::shared_ptr<CRLIndex> CRLIndex::Open(const std::filesystem::path& path, CRLLoadError* error) {
    auto stream = std::make_unique<FileByteStream>(path);
    if (!stream->IsOpen()) {
        if (error)
            *error = CRLLoadError::kUnreadable;
        return nullptr;
    }
    auto crl = std::make_shared<CRLIndex>(Key{}, std::move(stream));
    const CRLLoadError result = crl->Parse();
    if (error)
        *error = result;
    return result == CRLLoadError::kNone ? crl : nullptr;
}

std::shared_ptr<CRLIndex> CRLIndex::Open(std::span<const uint8_t> der, CRLLoadError* error) {
    auto crl = std::make_shared<CRLIndex>(
        Key{}, std::make_unique<MemoryByteStream>(der.data(), der.size()));
    const CRLLoadError result = der.empty() ? CRLLoadError::kUnreadable : crl->Parse();
    if (error)
        *error = result;
    return result == CRLLoadError::kNone ? crl : nullptr;
}

CRLIndex::CRLIndex(Key, std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

// CertificateList ::= SEQUENCE {
//     tbsCertList          TBSCertList,
//     signatureAlgorithm   AlgorithmIdentifier,
//     signatureValue       BIT STRING }
// TBSCertList ::= SEQUENCE {
//     version              INTEGER OPTIONAL,
//     signature            AlgorithmIdentifier,
//     issuer               Name,
//     thisUpdate           UTCTime,
//     nextUpdate           UTCTime | GeneralizedTime OPTIONAL,
//     revokedCertificates  SEQUENCE OF SEQUENCE { ... } OPTIONAL,
//     crlExtensions        [0] EXPLICIT SEQUENCE OF Extension OPTIONAL }
// Nothing may follow the CertificateList.
CRLLoadError CRLIndex::Parse() {
    ByteStream& s = *stream_;
    const uint64_t size = s.Size();
    Element outer, tbs, e;
    s.Rewind();
    if (!ExpectElement(s, kTagSequence, size, &outer) || outer.end != size)
        return CRLLoadError::kMalformed;
    if (!ExpectElement(s, kTagSequence, outer.end, &tbs))
        return CRLLoadError::kMalformed;
    tbs_start_ = tbs.start;
    tbs_end_ = tbs.end;
    if (s.PeekByte() == kTagInteger) {
        if (!ReadElement(s, tbs.end, &e))
            return CRLLoadError::kMalformed;
        s.Skip(e.end - e.content);
    }
    if (!ExpectElement(s, kTagSequence, tbs.end, &e))
        return CRLLoadError::kMalformed;
    tbs_algorithm_start_ = e.start;
    tbs_algorithm_end_ = e.end;
    s.Skip(e.end - e.content);

    if (!ExpectElement(s, kTagSequence, tbs.end, &e))
        return CRLLoadError::kMalformed;
    issuer_ =
        DecodeWhole<X509_NAME, d2i_X509_NAME, X509_NAME_free>(s.View(e.start, e.end - e.start));
    if (!issuer_)
        return CRLLoadError::kMalformed;
    s.Skip(e.end - e.content);

    // A GeneralizedTime thisUpdate is refused; nextUpdate may be either (from 2050 on it must
    // be a GeneralizedTime).
    if (!ExpectElement(s, kTagUtcTime, tbs.end, &e))
        return CRLLoadError::kMalformed;
    std::optional<int64_t> t = DecodeTime(s.View(e.start, e.end - e.start), e.tag);
    if (!t)
        return CRLLoadError::kMalformed;
    this_update_ = *t;
    s.Skip(e.end - e.content);
    if (s.Position() < tbs.end &&
        (s.PeekByte() == kTagUtcTime || s.PeekByte() == kTagGeneralizedTime)) {
        if (!ReadElement(s, tbs.end, &e))
            return CRLLoadError::kMalformed;
        t = DecodeTime(s.View(e.start, e.end - e.start), e.tag);
        if (!t)
            return CRLLoadError::kMalformed;
        next_update_ = *t;
        s.Skip(e.end - e.content);
    }

    if (s.Position() < tbs.end && s.PeekByte() == kTagSequence) {
        revoked_start_ = s.Position();
        if (!ReadElement(s, tbs.end, &e))
            return CRLLoadError::kMalformed;
        s.Skip(e.end - e.content);
    }

    if (s.Position() < tbs.end && s.PeekByte() == kTagExplicit0) {
        Element wrapper, list;
        if (!ReadElement(s, tbs.end, &wrapper) ||
            !ExpectElement(s, kTagSequence, wrapper.end, &list) || list.end != wrapper.end)
            return CRLLoadError::kMalformed;
        while (s.Position() < list.end) {
            if (!ExpectElement(s, kTagSequence, list.end, &e))
                return CRLLoadError::kMalformed;
            auto ext = DecodeWhole<X509_EXTENSION, d2i_X509_EXTENSION, X509_EXTENSION_free>(
                s.View(e.start, e.end - e.start));
            if (!ext)
                return CRLLoadError::kMalformed;
            if (OBJ_obj2nid(X509_EXTENSION_get_object(ext.get())) == NID_delta_crl)
                return CRLLoadError::kDelta;
            s.Skip(e.end - e.content);
        }
    }
    if (s.Position() != tbs.end)
        return CRLLoadError::kMalformed;

    if (!ExpectElement(s, kTagSequence, outer.end, &e))
        return CRLLoadError::kMalformed;
    algorithm_start_ = e.start;
    algorithm_end_ = e.end;
    // The algorithm inside the signed part must be the one the signature claims.
    const auto inner = s.View(tbs_algorithm_start_, tbs_algorithm_end_ - tbs_algorithm_start_);
    const auto outer_algorithm = s.View(algorithm_start_, algorithm_end_ - algorithm_start_);
    if (!std::equal(inner.begin(), inner.end(), outer_algorithm.begin(), outer_algorithm.end()))
        return CRLLoadError::kMalformed;
    s.Skip(e.end - e.content);
    if (!ExpectElement(s, kTagBitString, outer.end, &e) || e.end != outer.end || e.content == e.end)
        return CRLLoadError::kMalformed;
    s.Rewind();
    return BuildIndex() ? CRLLoadError::kNone : CRLLoadError::kMalformed;
}

// revokedCertificates ::= SEQUENCE OF SEQUENCE {
//     userCertificate     INTEGER,
//     revocationDate      UTCTime | GeneralizedTime,
//     crlEntryExtensions  SEQUENCE OF Extension OPTIONAL }
// Every entry is checked here, so that the sort and the lookups can read serials unchecked.
bool CRLIndex::BuildIndex() {
    if (revoked_start_ == 0)
        return true;
    const std::span<const uint8_t> bytes = stream_->Bytes();
    uint64_t pos = revoked_start_;
    Element list;
    if (!ReadElementAt(bytes, pos, tbs_end_, &list) || list.tag != kTagSequence)
        return false;
    size_t count = 0;
    while (pos < list.end) {
        Element entry, serial, date, extensions;
        if (!ReadElementAt(bytes, pos, list.end, &entry) || entry.tag != kTagSequence ||
            !ReadElementAt(bytes, pos, entry.end, &serial) || serial.tag != kTagInteger ||
            serial.content == serial.end)
            return false;
        pos = serial.end;
        if (!ReadElementAt(bytes, pos, entry.end, &date) ||
            (date.tag != kTagUtcTime && date.tag != kTagGeneralizedTime))
            return false;
        pos = date.end;
        if (pos < entry.end) {
            if (!ReadElementAt(bytes, pos, entry.end, &extensions) ||
                extensions.tag != kTagSequence || extensions.end != entry.end)
                return false;
        }
        pos = entry.end;
        ++count;
    }
    offsets_.reserve(count);
    pos = list.content;
    while (pos < list.end) {
        Element entry;
        ReadElementAt(bytes, pos, list.end, &entry);
        offsets_.push_back(static_cast<uint32_t>(entry.start));
        pos = entry.end;
    }
    const uint8_t* base = bytes.data();
    auto less = [base](uint32_t a, uint32_t b) {
        return CompareIntegers(SerialAt(base, a), SerialAt(base, b)) < 0;
    };
    // CAs usually write their lists in order already.
    if (!std::is_sorted(offsets_.begin(), offsets_.end(), less))
        SortByKeyFirst(base, offsets_, less);
    fence_keys_.reserve(offsets_.size() / kFenceSpacing + 1);
    for (size_t i = 0; i < offsets_.size(); i += kFenceSpacing)
        fence_keys_.push_back(FenceKey(SerialAt(base, offsets_[i])));
    return true;
}

bool CRLIndex::ReplaceStream(const std::filesystem::path& path) {
    auto replacement = std::make_unique<FileByteStream>(path);
    std::unique_lock lock(stream_mutex_);
    const auto current = stream_->Bytes();
    const auto next = replacement->Bytes();
    if (!replacement->IsOpen() ||
        !std::equal(current.begin(), current.end(), next.begin(), next.end()))
        return false;
    stream_ = std::move(replacement);
    return true;
}

std::string CRLIndex::IssuerText() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), issuer_.get(), 0, kIssuerPrintFlags) < 0)
        return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool CRLIndex::VerifySignature(X509* issuer) {
    if (!issuer || X509_NAME_cmp(issuer_.get(), X509_get_subject_name(issuer)) != 0)
        return false;
    if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) &&
        !(X509_get_key_usage(issuer) & KU_CRL_SIGN))
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (!key)
        return false;

    std::shared_lock lock(stream_mutex_);
    const ByteStream& s = *stream_;
    auto algorithm = DecodeWhole<X509_ALGOR, d2i_X509_ALGOR, X509_ALGOR_free>(
        s.View(algorithm_start_, algorithm_end_ - algorithm_start_));
    if (!algorithm)
        return false;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm.get());
    int digest_nid = NID_undef;
    int key_nid = NID_undef;
    if (!OBJ_find_sigid_algs(OBJ_obj2nid(oid), &digest_nid, &key_nid) ||
        EVP_PKEY_get_base_id(key) != key_nid)
        return false;
    const EVP_MD* digest = EVP_get_digestbynid(digest_nid);
    if (!digest)
        return false;

    // The BIT STRING after the algorithm: its unused-bits octet must be 0.
    uint64_t pos = algorithm_end_;
    Element bits;
    if (!ReadElementAt(s.Bytes(), pos, s.Size(), &bits) || s.Bytes()[bits.content] != 0)
        return false;
    const auto signature = s.View(bits.content + 1, bits.end - bits.content - 1);
    const auto tbs = s.View(tbs_start_, tbs_end_ - tbs_start_);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) != 1 ||
        EVP_DigestVerifyUpdate(ctx.get(), tbs.data(), tbs.size()) != 1 ||
        EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) != 1)
        return false;
    signature_verified_.store(true);
    return true;
}

CRLLookup CRLIndex::Contains(const X509* certificate, int64_t now) const {
    if (!signature_verified_.load() || !certificate)
        return CRLLookup::kNotUsable;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    const int der_size = i2d_ASN1_INTEGER(serial, nullptr);
    if (der_size <= 0)
        return CRLLookup::kNotUsable;
    std::array<uint8_t, kSmallSerialDer> small;
    std::vector<uint8_t> large;
    std::span<uint8_t> der(small.data(), static_cast<size_t>(der_size));
    if (der.size() > small.size()) {
        large.resize(der.size());
        der = large;
    }
    unsigned char* out = der.data();
    i2d_ASN1_INTEGER(serial, &out);
    uint64_t pos = 0;
    Element e;
    if (!ReadElementAt(der, pos, der.size(), &e) || e.content == e.end)
        return CRLLookup::kNotUsable;
    const std::span<const uint8_t> wanted(der.data() + e.content, e.end - e.content);

    // The fences narrow the search to a few blocks, so that only those entries are read.
    const uint64_t key = FenceKey(wanted);
    const size_t first_fence =
        std::lower_bound(fence_keys_.begin(), fence_keys_.end(), key) - fence_keys_.begin();
    const size_t last_fence =
        std::upper_bound(fence_keys_.begin(), fence_keys_.end(), key) - fence_keys_.begin();
    const auto from = offsets_.begin() + (first_fence == 0 ? 0 : (first_fence - 1) * kFenceSpacing);
    const auto to = offsets_.begin() + std::min(last_fence * kFenceSpacing, offsets_.size());

    std::shared_lock lock(stream_mutex_);
    const uint8_t* base = stream_->Bytes().data();
    auto it =
        std::lower_bound(from, to, wanted, [base](uint32_t offset, std::span<const uint8_t> value) {
            return CompareIntegers(SerialAt(base, offset), value) < 0;
        });
    if (it != to && CompareIntegers(SerialAt(base, *it), wanted) == 0)
        return CRLLookup::kListed;
    // An outdated CRL cannot vouch for a certificate any more.
    if (next_update_ != 0 && now >= next_update_)
        return CRLLookup::kNotUsable;
    return CRLLookup::kNotListed;
}

}  // namespace engine
