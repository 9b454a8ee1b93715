#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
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
    static constexpr size_t kMaxEntries = 512;

    // The certificate these bytes encode, decoded once; fails as Certificate::FromDer does.
    platform::crypt::Result<platform::crypt::Certificate> Decode(std::span<const uint8_t> der);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, platform::crypt::Certificate> entries_;
};

}  // namespace service
