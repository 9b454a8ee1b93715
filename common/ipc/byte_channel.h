#pragma once

#include <cstdint>
#include <span>

namespace common {

// One end of a channel connection as the frame code sees it: whole reads and whole writes.
class ByteChannel {
  public:
    virtual ~ByteChannel() = default;
    // Fills `out` completely; false on end of data, error or time-out.
    virtual bool ReadExact(std::span<uint8_t> out) = 0;
    // Writes every byte; false when not all of them could be written.
    virtual bool WriteAll(std::span<const uint8_t> bytes) = 0;
};

}  // namespace common
