#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/validation/validation_result.h"

// The good and revoked answers of recent validations, one cache per validator, shared by every
// user. An entry answers only a request about the same certificate, with the same issuer,
// under the same response policy (where answers come from and what is accepted): a user's answer
// never reaches a user whose settings would not have fetched and accepted it the same way.
namespace engine {

// The oldest entries give way beyond this many.
inline constexpr size_t kMaxCacheEntries = 10000;

// Which request an entry may answer.
struct CacheQuery {
    std::span<const uint8_t> certificate;
    std::span<const uint8_t> issuer;
    // A digest of the requester's response policy (see ResponsePolicyDigest).
    std::span<const uint8_t> policy;
};

class ValidationCache {
  public:
    ValidationCache() = default;

    // True on a hit, with the stored result in *result, its freshness grown by the time the
    // entry has been kept. At `now` (seconds since 1970) an entry is gone once the life it was
    // stored with is over; the requester accepts only entries younger than its own
    // `max_cache_life` seconds, and leaves the others to those who accept them. The certificate
    // key is handed out in every case.
    bool Lookup(const CacheQuery& query, uint32_t max_cache_life, int64_t now,
                ValidationResult* result, uint32_t* key);
    // Stored as added at `now`, living `life` seconds (the storing policy's MaxCacheLife) and no
    // longer than `next_update` (seconds since 1970; 0: none); false when there is no
    // certificate to key the entry by.
    bool Add(const CacheQuery& query, uint32_t key, const ValidationResult& result, int64_t now,
             uint32_t life, int64_t next_update = 0);
    // Frees every entry.
    void Clear();
    size_t size();

    // SHA-1 of the certificate as five 32-bit little-endian words combined; 0 when hashing fails.
    static uint32_t CertificateKey(std::span<const uint8_t> certificate);

    ValidationCache(const ValidationCache&) = delete;
    ValidationCache& operator=(const ValidationCache&) = delete;

  private:
    struct CachedResponse {
        uint32_t key;
        std::vector<uint8_t> certificate;
        std::vector<uint8_t> issuer;
        std::vector<uint8_t> policy;
        ValidationResult result;
        uint64_t time_added;
        uint64_t expires;  // gone from then on (seconds since 1970)
    };
    using Entries = std::list<CachedResponse>;

    // Whether the entry's life is over at `now`; a clock set back before it was added ends it
    // too.
    static bool Expired(const CachedResponse& entry, uint64_t now) {
        return now < entry.time_added || now >= entry.expires;
    }
    void ExpireLocked(uint64_t now);
    void EraseLocked(Entries::iterator entry);

    // The cache lives in one process: a process lock guards it (no kernel round trip per lookup).
    std::mutex mutex_;
    Entries entries_;  // oldest first
    std::unordered_multimap<uint32_t, Entries::iterator> index_;
};

}  // namespace engine
