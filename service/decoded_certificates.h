#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>

#include "platform/crypt/certificate.h"

// Certificates decoded from requests, kept by their encoded bytes. Decoding a certificate's key
// costs far more than a cached answer: the provider sends the same few certificates again and
// again, so each is decoded once. A decoded certificate is immutable, so one object serves every
// request that sends the same bytes.
namespace service {

class DecodedCertificates {
  public:
    // Enough for the certificates of the chains in use; beyond it an arbitrary entry gives way.
    static constexpr size_t kMaxEntries = 256;
    // Larger encodings are decoded each time, so that no client can fill the service's memory.
    static constexpr size_t kMaxKeptSize = 8 * 1024;

    // The certificate these bytes encode, decoded once; fails as Certificate::FromDer does.
    platform::crypt::Result<platform::crypt::Certificate> Decode(std::span<const uint8_t> der);

  private:
    std::mutex mutex_;
    // Keyed by a view of the certificate's own encoding, which lives as long as the entry.
    std::unordered_map<std::string_view, platform::crypt::Certificate> entries_;
};

}  // namespace service
