/*
 * Writes a file under a temporary name in the target's folder, fsyncs it, then gives it the
 * target's name by renameat (replacing) or linkat (only when the name is free). The folder stays
 * open as dir_ so every step acts in that same folder; the first failure is kept in error_, makes
 * later steps fail, and the temporary is unlinked unless committed.
 */
#include "platform/files/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/files/full_io.h"
#include "platform/files/open_at.h"

namespace platform {
namespace {

// Fresh temporary names tried before giving up; each is taken by someone else only by chance.
constexpr int kTemporaryAttempts = 16;

ErrorCode LastError() {
    // errno 0 becomes EIO so that a failure never reads as success.
    return FromErrno(errno == 0 ? EIO : errno);
}

}  // namespace

FileReplacement::FileReplacement(const std::filesystem::path& path, mode_t mode)
    : name_(path.filename().string()) {
    // A bare name such as notes.txt is placed in the current folder.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    dir_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.ok()) {
        error_ = LastError();
        return;
    }
    std::random_device random;
    for (int attempt = 0; attempt < kTemporaryAttempts && !file_.ok(); ++attempt) {
        // For notes.txt this gives .notes.txt.tmp followed by a random number; only a name already
        // taken (EEXIST) leads to another try, up to kTemporaryAttempts.
        temp_name_ = "." + name_ + ".tmp" + std::to_string(random());
        file_ = CreateNewFileAt(dir_.get(), temp_name_, O_WRONLY, mode);
        if (!file_.ok() && errno != EEXIST)
            break;
    }
    if (!file_.ok())
        error_ = LastError();
}

// The folder descriptor is duplicated, so the caller keeps and closes its own.
FileReplacement::FileReplacement(int dir_fd, std::string name, std::string temp_name, mode_t mode)
    : dir_(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)),
      name_(std::move(name)),
      temp_name_(std::move(temp_name)) {
    if (!dir_.ok()) {
        error_ = LastError();
        return;
    }
    ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
    file_ = CreateNewFileAt(dir_.get(), temp_name_, O_WRONLY, mode);
    if (!file_.ok())
        error_ = LastError();
}

FileReplacement::~FileReplacement() {
    RemoveTemporary();
}

void FileReplacement::RemoveTemporary() {
    if (file_.ok() && !committed_) {
        file_.Close();
        ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
    }
}

bool FileReplacement::Write(std::string_view bytes) {
    if (!file_.ok() || committed_ || error_ != kErrorSuccess)
        return false;
    // Cleared so that a WriteAll that fails without setting errno, a write that took nothing,
    // counts as a full disk.
    errno = 0;
    if (!WriteAll(file_.get(), bytes))
        error_ = errno == 0 ? kErrorDiskFull : FromErrno(errno);
    return error_ == kErrorSuccess;
}

bool FileReplacement::Flush() {
    if (!file_.ok() || committed_ || error_ != kErrorSuccess) {
        // A replacement that never opened or was already committed still needs a reason to report.
        if (error_ == kErrorSuccess)
            error_ = kErrorInvalidHandle;
        RemoveTemporary();
        return false;
    }
    if (::fsync(file_.get()) != 0) {
        error_ = LastError();
        RemoveTemporary();
        return false;
    }
    return true;
}

ErrorCode FileReplacement::Commit() {
    if (!Flush())
        return error_;
    if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0) {
        error_ = LastError();
        RemoveTemporary();
        return error_;
    }
    committed_ = true;
    return kErrorSuccess;
}

ErrorCode FileReplacement::CommitNew() {
    if (!Flush())
        return error_;
    // A hard link never replaces what is at its name.
    if (::linkat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str(), 0) != 0) {
        error_ = errno == EEXIST ? kErrorAlreadyExists : LastError();
        RemoveTemporary();
        return error_;
    }
    ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
    committed_ = true;
    return kErrorSuccess;
}

ErrorCode WriteFileReplacing(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
    FileReplacement file(path, mode);
    // The write's result is not checked here: a failure stays in error_ and Commit returns it
    // through Flush.
    file.Write(bytes);
    return file.Commit();
}

ErrorCode WriteFileExclusive(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
    FileReplacement file(path, mode);
    file.Write(bytes);
    return file.CommitNew();
}

}  // namespace platform
