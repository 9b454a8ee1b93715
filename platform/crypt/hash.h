#pragma once

#include <span>

#include "platform/crypt/certificate.h"

namespace platform::crypt {

enum class HashAlgorithm { kSha1, kSha256, kSha384, kSha512, kMd5 };

// The algorithm's implementation, fetched once for the process: a digest started with it skips
// the look-up (under a lock) that naming the algorithm costs on every start.
const EVP_MD* FetchedDigest(HashAlgorithm algorithm);

// A running digest (CryptCreateHash / CryptHashData / HP_HASHSIZE / HP_HASHVAL).
class Hash {
  public:
    static Result<Hash> Create(HashAlgorithm algorithm);

    bool Update(std::span<const uint8_t> data);
    size_t Size() const;
    // The digest of everything hashed so far; the object can go on hashing afterwards.
    Result<Bytes> Value() const;

  private:
    explicit Hash(EvpMdCtxPtr ctx) : ctx_(std::move(ctx)) {}
    EvpMdCtxPtr ctx_;
};

// One-shot digest; empty on failure.
Bytes HashBytes(HashAlgorithm algorithm, std::span<const uint8_t> data);

}  // namespace platform::crypt
