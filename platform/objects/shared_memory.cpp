/*
 * SharedMemory keeps a block's bytes in an ObjectFile of kind Memory, starting at kDataOffset.
 * Create and Open fix size_, the bound that every access is checked against. Each access then
 * takes the process-local access_ mutex, and after it the file's data lock: a read lock for Read,
 * a write lock for Write and AddU32. A lock not taken within kSettleLimit fails the access.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"

namespace platform {
namespace {

// Comparing against size - offset, after checking offset <= size, cannot wrap around: offset 10,
// length 8, size 16 gives 8 <= 6, which is refused.
bool InBlock(size_t offset, size_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

// Reads what the file holds and zero-fills past its end.
bool ReadAt(int fd, off_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n =
            pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
        if (n < 0)
            return false;
        // Past the end of the file the loop stops, and the rest is zero-filled below, so a short
        // file reads as zeros.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    std::fill(out.begin() + static_cast<ptrdiff_t>(done), out.end(), uint8_t{0});
    return true;
}

bool WriteAt(int fd, off_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        // A zero-byte write counts as failure so the loop cannot spin.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds the block's data lock for one access.
class DataLock {
  public:
    DataLock(const ObjectFile& file, short type)
        : file_(file), held_(file.LockWithin(kDataLock, type, kSettleLimit)) {}
    ~DataLock() {
        if (held_)
            file_.Unlock(kDataLock);
    }
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;
    bool held() const { return held_; }

  private:
    const ObjectFile& file_;
    bool held_;
};

}  // namespace

SharedMemory::SharedMemory(std::unique_ptr<ObjectFile> file, size_t size)
    : file_(std::move(file)), size_(size) {}
SharedMemory::~SharedMemory() = default;

std::unique_ptr<SharedMemory> SharedMemory::Create(std::u16string_view name, size_t size,
                                                   ObjectScope scope, ErrorCode* error) {
    if (size == 0 || size > kMaxSize) {
        *error = kErrorInvalidParameter;
        return nullptr;
    }
    bool created = false;
    auto file = ObjectFile::Create(name, ObjectKind::Memory, scope, ThreadEffectiveUid(), size, 0,
                                   false, &created, error);
    if (!file)
        return nullptr;
    // An existing block keeps the size its file has, capped at kMaxSize, whatever size was asked
    // for.
    const size_t actual = created ? size : std::min(file->DataSize(), kMaxSize);
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(file), actual));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(std::u16string_view name, uid_t owner,
                                                 ErrorCode* error) {
    auto file = ObjectFile::Open(name, ObjectKind::Memory, owner, error);
    if (!file)
        return nullptr;
    const size_t actual = std::min(file->DataSize(), kMaxSize);
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(file), actual));
}

bool SharedMemory::Read(size_t offset, std::span<uint8_t> out) const {
    if (!InBlock(offset, out.size(), size_))
        return false;
    // The byte-range locks belong to this handle's one open file description, so they do not
    // exclude this process's own threads; access_ does.
    std::lock_guard guard(access_);
    DataLock lock(*file_, F_RDLCK);
    return lock.held() && ReadAt(file_->fd(), kDataOffset + static_cast<off_t>(offset), out);
}

bool SharedMemory::Write(size_t offset, std::span<const uint8_t> bytes) {
    if (!InBlock(offset, bytes.size(), size_))
        return false;
    std::lock_guard guard(access_);
    DataLock lock(*file_, F_WRLCK);
    return lock.held() && WriteAt(file_->fd(), kDataOffset + static_cast<off_t>(offset), bytes);
}

std::optional<uint32_t> SharedMemory::AddU32(size_t offset, int32_t delta) {
    if (!InBlock(offset, 4, size_))
        return std::nullopt;
    std::lock_guard guard(access_);
    // A write lock held across both the read and the write makes the increment atomic against
    // other processes.
    DataLock lock(*file_, F_WRLCK);
    uint8_t bytes[4];
    const off_t at = kDataOffset + static_cast<off_t>(offset);
    if (!lock.held() || !ReadAt(file_->fd(), at, bytes))
        return std::nullopt;
    // The value is stored little-endian whatever the host order: bytes 01 00 00 00 read as 1.
    uint32_t value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                     uint32_t{bytes[3]} << 24;
    // A negative delta wraps modulo 2^32: 1 plus -2 gives 0xFFFFFFFF.
    value += static_cast<uint32_t>(delta);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    if (!WriteAt(file_->fd(), at, bytes))
        return std::nullopt;
    return value;
}

}  // namespace platform
