/*
 * Implements the cursor operations and the bounded view shared by both stream kinds. The file
 * stream maps the file with kMaxCrlBytes as its size limit.
 */
#include "engine/crl/byte_stream.h"

#include <algorithm>

#include "engine/crl/crl_limits.h"

namespace engine {

int ByteStream::GetByte() {
    const int b = PeekByte();
    if (b >= 0)
        ++position_;
    return b;
}

int ByteStream::PeekByte() const {
    if (position_ >= Size())
        return -1;
    return Bytes()[position_];
}

uint64_t ByteStream::Skip(uint64_t count) {
    position_ += std::min(count, Remaining());
    return position_;
}

std::span<const uint8_t> ByteStream::View(uint64_t offset, uint64_t count) const {
    const std::span<const uint8_t> all = Bytes();
    // Compares count against the room left after offset instead of summing the two, so a huge
    // count cannot wrap around. A zero count at offset Size gives an empty span.
    if (offset > all.size() || count > all.size() - offset)
        return {};
    return all.subspan(offset, count);
}

FileByteStream::FileByteStream(const std::filesystem::path& path) : file_(path, kMaxCrlBytes) {}

}  // namespace engine
