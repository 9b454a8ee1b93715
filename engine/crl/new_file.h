#pragma once

#include <cstddef>
#include <filesystem>

namespace engine {

// A file written from scratch (created or truncated, owner-only, never through a symbolic
// link). Unless Finish succeeds it is removed again, so a failed write leaves nothing behind.
class NewFile {
  public:
    explicit NewFile(std::filesystem::path path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // False on a failed or short write; the file is then given up.
    bool Write(const void* data, size_t size);
    // Flushes and closes; true when every byte reached the file.
    bool Finish();

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace engine
