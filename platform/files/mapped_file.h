#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

// A regular file mapped read-only, read through without copying. A link at the file's name is
// not followed.
namespace platform {

class MappedFile {
  public:
    // Empty when the file cannot be opened or mapped, is empty, is not a regular file, or is
    // larger than `limit`.
    MappedFile(const std::filesystem::path& path, uint64_t limit);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool IsOpen() const { return data_ != nullptr; }
    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
