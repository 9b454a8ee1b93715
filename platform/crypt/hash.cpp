#include "platform/crypt/hash.h"

namespace platform::crypt {
namespace {

const EVP_MD* Digest(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::kSha1:
            return EVP_sha1();
        case HashAlgorithm::kSha256:
            return EVP_sha256();
        case HashAlgorithm::kSha384:
            return EVP_sha384();
        case HashAlgorithm::kSha512:
            return EVP_sha512();
        case HashAlgorithm::kMd5:
            return EVP_md5();
    }
    return nullptr;
}

}  // namespace

Result<Hash> Hash::Create(HashAlgorithm algorithm) {
    const EVP_MD* md = Digest(algorithm);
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
    EvpMdCtxPtr copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1)
        return Result<Bytes>::Fail(kNteBadData);
    Bytes out(static_cast<size_t>(EVP_MAX_MD_SIZE));
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(copy.get(), out.data(), &len) != 1)
        return Result<Bytes>::Fail(kNteBadData);
    out.resize(len);
    return out;
}

Bytes HashBytes(HashAlgorithm algorithm, std::span<const uint8_t> data) {
    auto hash = Hash::Create(algorithm);
    if (!hash || !hash->Update(data))
        return {};
    auto value = hash->Value();
    return value ? *value : Bytes{};
}

}  // namespace platform::crypt
