/*
 * Reads regular files up to a size limit, and writes whole files through a temporary file created
 * beside the target, then renamed over it or hard-linked to it; it also creates chains of folders.
 * Both writers share WriteTemporary, which leaves either a synced file or nothing. ReadSmallFile
 * and ReadChosenFile differ only in whether a symlink at the path is followed.
 */
#include "platform/crypt/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include "platform/unique_fd.h"

namespace platform::crypt {
namespace {

using Fd = platform::UniqueFd;

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is taken as failure so the loop cannot spin.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    std::random_device random;
    // The target's own folder keeps rename and link on one filesystem; a name collision makes the
    // O_EXCL open fail rather than reuse a file.
    return path.parent_path() /
           ("." + path.filename().string() + ".tmp" + std::to_string(random()));
}

// A new file next to `path` holding the bytes; its name, or empty with *error set.
std::filesystem::path WriteTemporary(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode, ErrorCode* error) {
    std::filesystem::path temp = TemporaryBeside(path);
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        *error = FromErrno(errno);
        return {};
    }
    // fchmod sets the exact mode, since open's mode is narrowed by the umask; fsync puts the bytes
    // on disk before the name can appear. When errno is zero, EIO is reported.
    if (fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes) || fsync(fd.get()) != 0) {
        *error = FromErrno(errno == 0 ? EIO : errno);
        unlink(temp.c_str());
        return {};
    }
    return temp;
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit, int flags) {
    // O_NONBLOCK keeps opening a FIFO from blocking before fstat can refuse it.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (fd.get() < 0)
        return Result<std::string>::Fail(FromErrno(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return Result<std::string>::Fail(FromErrno(errno));
    if (!S_ISREG(st.st_mode))
        return Result<std::string>::Fail(kErrorInvalidData);
    if (static_cast<size_t>(st.st_size) > limit)
        return Result<std::string>::Fail(kErrorInvalidData);
    // At most st_size bytes are read; if the file shrinks meanwhile, the resize cuts the buffer at
    // end of file.
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result<std::string>::Fail(FromErrno(errno));
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit) {
    return ReadRegularFile(path, limit, O_NOFOLLOW);
}

Result<std::string> ReadChosenFile(const std::filesystem::path& path, size_t limit) {
    return ReadRegularFile(path, limit, 0);
}

ErrorCode WriteFileReplacing(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
    ErrorCode error = kErrorSuccess;
    std::filesystem::path temp = WriteTemporary(path, bytes, mode, &error);
    if (temp.empty())
        return error;
    // rename replaces the target in one step, so readers see the old or the new contents, never a
    // part.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = FromErrno(errno);
        unlink(temp.c_str());
        return error;
    }
    return kErrorSuccess;
}

ErrorCode WriteFileExclusive(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
    ErrorCode error = kErrorSuccess;
    std::filesystem::path temp = WriteTemporary(path, bytes, mode, &error);
    if (temp.empty())
        return error;
    // link() never replaces: of two writers racing, exactly one wins.
    if (link(temp.c_str(), path.c_str()) != 0)
        error = errno == EEXIST ? kErrorAlreadyExists : FromErrno(errno);
    // The temporary name goes whether or not the link worked; on success the data stays under
    // `path`.
    unlink(temp.c_str());
    return error;
}

ErrorCode CreateFolders(const std::filesystem::path& path, mode_t mode) {
    if (path.empty())
        return kErrorPathNotFound;
    struct stat st {};
    // lstat does not follow links, so a symlink to a folder gives kErrorAlreadyExists.
    if (lstat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorAlreadyExists;
    // Recursion stops at a root, whose parent is itself, or at a relative name with no parent.
    if (path.has_parent_path() && path.parent_path() != path) {
        ErrorCode parent = CreateFolders(path.parent_path(), mode);
        if (parent != kErrorSuccess)
            return parent;
    }
    // EEXIST is accepted because the folder may appear between lstat and mkdir.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return FromErrno(errno);
    return kErrorSuccess;
}

}  // namespace platform::crypt
