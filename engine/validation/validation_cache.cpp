#include "engine/validation/validation_cache.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "engine/validation/crypto_w32.h"

namespace engine {
namespace {

bool SameBytes(const std::vector<uint8_t>& stored, std::span<const uint8_t> given) {
    return stored.size() == given.size() &&
           (given.empty() || std::memcmp(stored.data(), given.data(), given.size()) == 0);
}

}  // namespace

uint32_t ValidationCache::CertificateKey(std::span<const uint8_t> certificate) {
    std::optional<std::array<uint8_t, kSha1Size>> digest = CryptoW32Sha1(certificate);
    if (!digest)
        return 0;
    // XOR rather than OR: OR-ed words tend to all ones and would put every entry in one bucket.
    uint32_t key = 0;
    for (size_t word = 0; word < kSha1Size / 4; ++word) {
        const uint8_t* p = digest->data() + word * 4;
        key ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    return key;
}

void ValidationCache::EraseLocked(Entries::iterator entry) {
    auto [first, last] = index_.equal_range(entry->key);
    for (auto it = first; it != last; ++it) {
        if (it->second == entry) {
            index_.erase(it);
            break;
        }
    }
    entries_.erase(entry);
}

void ValidationCache::ExpireLocked(uint64_t now) {
    // Entries are in the order they were added, so those of equal lives end in front; one that
    // outlives them holds the rest back only until a look-up of its own certificate or the cap.
    while (!entries_.empty() && Expired(entries_.front(), now))
        EraseLocked(entries_.begin());
}

void ValidationCache::Clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    entries_.clear();
}

size_t ValidationCache::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool ValidationCache::Lookup(const CacheQuery& query, uint32_t max_cache_life, int64_t now,
                             ValidationResult* result, uint32_t* key) {
    *key = CertificateKey(query.certificate);
    std::lock_guard lock(mutex_);
    const auto at = static_cast<uint64_t>(now);
    ExpireLocked(at);
    auto [first, last] = index_.equal_range(*key);
    Entries::iterator hit = entries_.end();
    std::vector<Entries::iterator> outlived;
    for (auto it = first; it != last; ++it) {
        const Entries::iterator entry = it->second;
        if (Expired(*entry, at)) {
            outlived.push_back(entry);
            continue;
        }
        if (at - entry->time_added < max_cache_life &&
            SameBytes(entry->certificate, query.certificate) &&
            SameBytes(entry->issuer, query.issuer) && SameBytes(entry->policy, query.policy) &&
            (hit == entries_.end() || entry->time_added < hit->time_added)) {
            hit = entry;  // the first added wins, as in insertion order
        }
    }
    if (hit != entries_.end()) {
        *result = hit->result;
        // As fresh as the answer is now, not as it was when it was stored.
        const uint64_t kept = at - hit->time_added;
        result->freshness = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{result->freshness} + kept, UINT32_MAX));
    }
    for (const Entries::iterator& entry : outlived)
        EraseLocked(entry);
    return hit != entries_.end();
}

bool ValidationCache::Add(const CacheQuery& query, uint32_t key, const ValidationResult& result,
                          int64_t now, uint32_t life, int64_t next_update) {
    if (query.certificate.empty())
        return false;
    CachedResponse entry{};
    entry.key = key;
    entry.certificate.assign(query.certificate.begin(), query.certificate.end());
    entry.issuer.assign(query.issuer.begin(), query.issuer.end());
    entry.policy.assign(query.policy.begin(), query.policy.end());
    entry.result = result;
    entry.time_added = static_cast<uint64_t>(now);
    entry.expires = entry.time_added + life;
    if (next_update > 0)
        entry.expires = std::min(entry.expires, static_cast<uint64_t>(next_update));

    std::lock_guard lock(mutex_);
    while (entries_.size() >= kMaxCacheEntries)
        EraseLocked(entries_.begin());
    entries_.push_back(std::move(entry));
    index_.emplace(key, std::prev(entries_.end()));
    return true;
}

}  // namespace engine
