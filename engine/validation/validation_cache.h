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
#include "platform/crypt/revocation_api.h"

// The good and revoked answers of recent validations, one cache per service process, shared by
// every user. An entry answers only a request about the same certificate, with the same issuer,
// under the same response policy (where answers come from and what is accepted): a user's answer
// never reaches a user whose settings would not have fetched and accepted it the same way.
namespace engine {

inline constexpr const char16_t* kValidationCacheMutexName = u"Global\\stwk-mutex-ValidationCache";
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
    static ValidationCache& Instance();
    // Frees every entry and the instance; the next Instance() makes a new one.
    static void Release();

    // 1 hit (status block up to the smaller of both sizes, the caller's cbSize kept; result;
    // return value), 0 miss. The certificate key is handed out in every case.
    int Lookup(const CacheQuery& query, uint32_t max_cache_life, CERT_REVOCATION_STATUS* status,
               ValidationResult* result, uint32_t* return_value, uint32_t* key);
    // 0 stored, -1 failure.
    int Add(const CacheQuery& query, uint32_t key, const CERT_REVOCATION_STATUS* status,
            const ValidationResult& result, uint32_t return_value);
    // Removes the entries at least `max_cache_life` seconds old; 0.
    int Expire(uint32_t max_cache_life);
    size_t size();

    // SHA-1 of the certificate as five 32-bit little-endian words combined; 0 when hashing fails.
    static uint32_t CertificateKey(std::span<const uint8_t> certificate);

    ValidationCache(const ValidationCache&) = delete;
    ValidationCache& operator=(const ValidationCache&) = delete;
    ~ValidationCache();

  private:
    struct CachedResponse {
        uint32_t key;
        std::vector<uint8_t> certificate;
        std::vector<uint8_t> issuer;
        std::vector<uint8_t> policy;
        uint32_t status_length;
        std::vector<uint8_t> status;
        ValidationResult result;
        uint32_t return_value;
        uint64_t time_added;
    };
    using Entries = std::list<CachedResponse>;

    ValidationCache();
    void ExpireLocked(uint32_t max_cache_life, uint64_t now);
    void EraseLocked(Entries::iterator entry);

    // The cache lives in one process: a process lock guards it (no kernel round trip per lookup).
    std::mutex mutex_;
    Entries entries_;  // oldest first
    std::unordered_multimap<uint32_t, Entries::iterator> index_;
};

}  // namespace engine
