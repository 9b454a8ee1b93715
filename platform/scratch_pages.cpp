/*
 * Maps private anonymous pages, zeroed by the kernel, and unmaps them on destruction; zero bytes
 * or a failed map leave data() null.
 */
#include "platform/scratch_pages.h"

#include <sys/mman.h>

namespace platform {

ScratchPages::ScratchPages(size_t bytes) {
    if (bytes == 0)
        return;
    void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return;
    data_ = map;
    size_ = bytes;
}

ScratchPages::~ScratchPages() {
    if (data_)
        ::munmap(data_, size_);
}

}  // namespace platform
