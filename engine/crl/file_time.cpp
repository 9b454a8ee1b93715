/*
 * Converts Unix seconds to the index's tick time stamps and orders two stamps by their whole
 * 64-bit tick count.
 */
#include "engine/crl/file_time.h"

namespace engine {
namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;

uint64_t Ticks(FileTime t) {
    // Joining the halves first makes {low 5, high 1} later than {low 0xFFFFFFFF, high 0}.
    return (static_cast<uint64_t>(t.high) << 32) | t.low;
}

}  // namespace

FileTime FileTimeFromUnix(int64_t seconds) {
    // Times before 1601 have no ticks and map to {0, 0}, the unknown stamp.
    if (seconds < -kSecondsFrom1601To1970)
        return {};
    const uint64_t ticks =
        static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

int CompareFileTime(FileTime a, FileTime b) {
    const uint64_t x = Ticks(a);
    const uint64_t y = Ticks(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace engine
