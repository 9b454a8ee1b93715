/*
 * Maps a regular file read-only for the object's lifetime; the destructor unmaps only what a
 * successful constructor mapped.
 */
#include "platform/files/mapped_file.h"

#include <sys/mman.h>

#include "platform/files/file_read.h"

namespace platform {

MappedFile::MappedFile(const std::filesystem::path& path, uint64_t limit) {
    auto file = OpenRegularFile(path);
    // A zero size is refused before mmap, which rejects a zero length.
    if (!file || file->size == 0 || file->size > limit)
        return;
    const size_t size = static_cast<size_t>(file->size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file->fd.get(), 0);
    if (map == MAP_FAILED)
        return;
    data_ = static_cast<const uint8_t*>(map);
    size_ = size;
}

MappedFile::~MappedFile() {
    if (data_)
        ::munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace platform
