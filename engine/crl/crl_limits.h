#pragma once

#include <chrono>
#include <cstdint>

namespace engine {

// Largest CRL the reader maps and a fetcher writes. Revoked-entry offsets are kept in 32 bits,
// so this must stay below 4 GiB.
inline constexpr uint64_t kMaxCrlBytes = 512ull * 1024 * 1024;
static_assert(kMaxCrlBytes < (1ull << 32));

// Downloaded CRLs are readable by their owner only.
inline constexpr unsigned kCrlFileMode = 0600;

// Network limits of a CRL download.
inline constexpr std::chrono::seconds kCrlConnectTimeout{30};
inline constexpr std::chrono::seconds kCrlTransferTimeout{600};
// A transfer slower than this many bytes per second for kCrlStallTime is given up.
inline constexpr long kCrlStallBytesPerSecond = 1;
inline constexpr std::chrono::seconds kCrlStallTime{60};

}  // namespace engine
