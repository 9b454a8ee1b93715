#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/win_error.h"

// A file that takes its target's name only once every byte of it is written and on the disk:
// readers and a crash see the old file or the whole new one, never part of one. It is written
// under a temporary name in the target's folder (a rename does not cross file systems), and the
// temporary is removed again unless it was committed.
namespace platform {

class FileReplacement {
  public:
    // The temporary is a new file under a fresh name beside `path`, with exactly `mode`.
    FileReplacement(const std::filesystem::path& path, mode_t mode);
    // The temporary is `temp_name` in the folder open as `dir_fd`, for a writer whose readers
    // know that name. A file (or link) left there by an earlier writer is removed first; a
    // folder there keeps the replacement from opening.
    FileReplacement(int dir_fd, std::string name, std::string temp_name, mode_t mode);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool IsOpen() const { return file_.ok(); }
    // The temporary's descriptor, for locking it or reading it back.
    int fd() const { return file_.get(); }
    // The first failure, kErrorSuccess while there was none.
    ErrorCode error() const { return error_; }

    // False once any write failed; the replacement can then no longer be committed.
    bool Write(std::string_view bytes);
    // Flushes the file to the disk and renames it over the target.
    ErrorCode Commit();
    // The same, but only when nothing has the target's name yet: of two writers racing for a
    // name exactly one wins, the other gets kErrorAlreadyExists.
    ErrorCode CommitNew();
    // After a commit: the file, still open, now under the target's name.
    UniqueFd TakeFile() { return std::move(file_); }

  private:
    bool Flush();
    void RemoveTemporary();

    UniqueFd dir_;
    std::string name_;
    std::string temp_name_;
    UniqueFd file_;
    ErrorCode error_ = kErrorSuccess;
    bool committed_ = false;
};

// Writes a whole file through a replacement; kErrorSuccess or why it failed.
ErrorCode WriteFileReplacing(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode);
// Writes a whole file only when none exists yet; kErrorAlreadyExists when one does.
ErrorCode WriteFileExclusive(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode);

}  // namespace platform
