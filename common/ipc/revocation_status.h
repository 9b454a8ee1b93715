#pragma once

#include <cstdint>

namespace common {

// The revocation status block that travels in revocation replies. The wire carries the first
// four fields, and the freshness pair only when cbSize says the sender's record holds it.
struct CERT_REVOCATION_STATUS {
    uint32_t cbSize = 0;
    uint32_t dwIndex = 0;
    uint32_t dwError = 0;
    uint32_t dwReason = 0;
    uint32_t fHasFreshnessTime = 0;
    uint32_t dwFreshnessTime = 0;
};

}  // namespace common
