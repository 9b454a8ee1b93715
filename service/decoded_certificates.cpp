#include "service/decoded_certificates.h"

namespace service {

platform::crypt::Result<platform::crypt::Certificate> DecodedCertificates::Decode(
    std::span<const uint8_t> der) {
    std::string key(reinterpret_cast<const char*>(der.data()), der.size());
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        if (found != entries_.end())
            return found->second;
    }
    auto decoded = platform::crypt::Certificate::FromDer(der);
    if (!decoded)
        return decoded;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries)
        entries_.erase(entries_.begin());
    entries_.emplace(std::move(key), *decoded);
    return decoded;
}

}  // namespace service
