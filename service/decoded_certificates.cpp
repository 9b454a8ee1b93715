/*
 * Looks up the bytes under the lock, decodes outside it so that a slow decode does not hold up
 * other requests, then takes the lock again and inserts only if no other thread added the same
 * bytes meanwhile.
 */
#include "service/decoded_certificates.h"

namespace service {
namespace {

std::string_view Key(std::span<const uint8_t> der) {
    return std::string_view(reinterpret_cast<const char*>(der.data()), der.size());
}

}  // namespace

platform::crypt::Result<platform::crypt::Certificate> DecodedCertificates::Decode(
    std::span<const uint8_t> der) {
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(Key(der));
        if (found != entries_.end())
            return found->second;
    }
    auto decoded = platform::crypt::Certificate::FromDer(der);
    // Failed decodes and encodings larger than kMaxKeptSize are returned without being kept.
    if (!decoded || der.size() > kMaxKeptSize)
        return decoded;
    std::lock_guard lock(mutex_);
    if (entries_.count(Key(der)) == 0) {
        if (entries_.size() >= kMaxEntries)
            entries_.erase(entries_.begin());
        entries_.emplace(Key(decoded->der()), *decoded);
    }
    return decoded;
}

}  // namespace service
