#include "engine/crl/byte_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (offset > all.size() || count > all.size() - offset)
        return {};
    return all.subspan(offset, count);
}

FileByteStream::FileByteStream(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= kMaxCrlBytes) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map != MAP_FAILED) {
            data_ = static_cast<const uint8_t*>(map);
            size_ = size;
        }
    }
    ::close(fd);
}

FileByteStream::~FileByteStream() {
    if (data_)
        ::munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace engine
