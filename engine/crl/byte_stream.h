#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/files/mapped_file.h"

namespace engine {

// Bytes read in place, with a cursor for one sequential reader. The cursor is not shared-safe;
// View is: any number of threads may read through it while nobody moves the cursor.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    uint64_t Size() const { return Bytes().size(); }
    uint64_t Remaining() const { return Size() - position_; }
    // The next byte, or -1 at the end.
    int GetByte();
    int PeekByte() const;
    void Rewind() { position_ = 0; }
    // Returns the new position, at most Size.
    uint64_t Skip(uint64_t count);
    uint64_t Position() const { return position_; }

    // [offset, offset + count), or an empty span when that is not inside the stream.
    std::span<const uint8_t> View(uint64_t offset, uint64_t count) const;
    virtual std::span<const uint8_t> Bytes() const = 0;

  protected:
    ByteStream() = default;

  private:
    uint64_t position_ = 0;
};

// A file mapped read-only. A file that cannot be opened or mapped, is not a regular file, or
// exceeds kMaxCrlBytes gives an empty stream.
class FileByteStream final : public ByteStream {
  public:
    explicit FileByteStream(const std::filesystem::path& path);
    std::span<const uint8_t> Bytes() const override { return file_.Bytes(); }
    bool IsOpen() const { return file_.IsOpen(); }

  private:
    platform::MappedFile file_;
};

// A buffer owned by the stream.
class MemoryByteStream final : public ByteStream {
  public:
    explicit MemoryByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    MemoryByteStream(const uint8_t* buffer, size_t size) : bytes_(buffer, buffer + size) {}
    std::span<const uint8_t> Bytes() const override { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace engine
