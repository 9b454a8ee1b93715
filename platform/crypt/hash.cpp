/*
 * Computes message digests with OpenSSL. FetchedDigest fetches every algorithm once into a
 * process-wide table indexed by the enum, and Hash::Create starts a digest context from that
 * table. Update feeds bytes into the context. Value finalizes a copy of the context, so the same
 * Hash can go on hashing after a digest is read. HashBytes runs Create, Update and Value in one
 * call and turns any failure into an empty result.
 */
#include "platform/crypt/hash.h"

#include <array>

namespace platform::crypt {
namespace {

// kMd5 is the last algorithm.
constexpr size_t kHashAlgorithmCount = static_cast<size_t>(HashAlgorithm::kMd5) + 1;

// Maps each enum value to the name OpenSSL fetches it by; the final return is reached only for a
// value outside the enum.
const char* DigestName(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::kSha1:
            return "SHA1";
        case HashAlgorithm::kSha256:
            return "SHA256";
        case HashAlgorithm::kSha384:
            return "SHA384";
        case HashAlgorithm::kSha512:
            return "SHA512";
        case HashAlgorithm::kMd5:
            return "MD5";
    }
    return nullptr;
}

}  // namespace

const EVP_MD* FetchedDigest(HashAlgorithm algorithm) {
    // The table is built once, on the first call, as a function-local static whose initialization
    // C++ makes thread-safe; a slot is null when fetching that algorithm failed.
    static const auto fetched = [] {
        std::array<EvpMdPtr, kHashAlgorithmCount> all;
        for (size_t i = 0; i < all.size(); ++i)
            all[i].reset(EVP_MD_fetch(nullptr, DigestName(static_cast<HashAlgorithm>(i)), nullptr));
        return all;
    }();
    const auto index = static_cast<size_t>(algorithm);
    // An index past the table gives null, which Create reports as kNteBadData.
    return index < fetched.size() ? fetched[index].get() : nullptr;
}

Result<Hash> Hash::Create(HashAlgorithm algorithm) {
    const EVP_MD* md = FetchedDigest(algorithm);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return Result<Hash>::Fail(kNteBadData);
    return Hash(std::move(ctx));
}

bool Hash::Update(std::span<const uint8_t> data) {
    return EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
}

size_t Hash::Size() const {
    return static_cast<size_t>(EVP_MD_CTX_get_size(ctx_.get()));
}

Result<Bytes> Hash::Value() const {
    // Finalizing a copy leaves ctx_ open for further Update calls.
    EvpMdCtxPtr copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1)
        return Result<Bytes>::Fail(kNteBadData);
    // The buffer is sized for the largest digest and then cut to the length written, e.g. 32 bytes
    // for SHA-256.
    Bytes out(static_cast<size_t>(EVP_MAX_MD_SIZE));
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(copy.get(), out.data(), &len) != 1)
        return Result<Bytes>::Fail(kNteBadData);
    out.resize(len);
    return out;
}

Bytes HashBytes(HashAlgorithm algorithm, std::span<const uint8_t> data) {
    auto hash = Hash::Create(algorithm);
    // A failed create, update or finalize all return the same empty Bytes.
    if (!hash || !hash->Update(data))
        return {};
    auto value = hash->Value();
    return value ? *value : Bytes{};
}

}  // namespace platform::crypt
