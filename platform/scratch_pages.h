#pragma once

#include <cstddef>

namespace platform {

// Zeroed memory of its own, taken from and given back to the system whole rather than kept by
// the allocator: for large scratch space that is used once.
class ScratchPages {
  public:
    explicit ScratchPages(size_t bytes);
    ~ScratchPages();
    ScratchPages(const ScratchPages&) = delete;
    ScratchPages& operator=(const ScratchPages&) = delete;

    // nullptr when the system had no memory to give.
    void* data() const { return data_; }

  private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
