#pragma once

#include <cstdint>

namespace engine {

// A time stamp as the CRL index stores it: 100-nanosecond ticks since 1601-01-01 UTC, split into
// halves. {0, 0} means unknown.
struct FileTime {
    uint32_t low = 0;
    uint32_t high = 0;
    bool operator==(const FileTime&) const = default;
};

FileTime FileTimeFromUnix(int64_t seconds);
// <0, 0, >0 as `a` is earlier than, equal to or later than `b`.
int CompareFileTime(FileTime a, FileTime b);

}  // namespace engine
