/*
 * Opens a path with the caller's flags, checks through the open descriptor that it is a regular
 * file, and reads at most its stat size into a string; the public calls differ only in whether
 * O_NOFOLLOW refuses a link at the name.
 */
#include "platform/files/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files/full_io.h"

namespace platform {
namespace {

Result<RegularFile> OpenRegular(const std::filesystem::path& path, int flags) {
    RegularFile file;
    // O_NONBLOCK keeps the open from waiting on a FIFO for a writer; the fstat below then turns
    // away anything that is not a regular file.
    file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    if (!file.fd.ok())
        return Result<RegularFile>::Fail(FromErrno(errno));
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0)
        return Result<RegularFile>::Fail(FromErrno(errno));
    if (!S_ISREG(st.st_mode))
        return Result<RegularFile>::Fail(kErrorInvalidData);
    file.size = static_cast<uint64_t>(st.st_size);
    return file;
}

Result<std::string> ReadRegular(const std::filesystem::path& path, size_t limit, int flags) {
    auto file = OpenRegular(path, flags);
    if (!file)
        return Result<std::string>::Fail(file.error());
    // The limit is checked before the buffer is allocated; a file that shrinks after fstat gives a
    // shorter string, one that grows is read only up to its earlier size.
    if (file->size > limit)
        return Result<std::string>::Fail(kErrorInvalidData);
    std::string bytes(static_cast<size_t>(file->size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ReadSome(file->fd.get(), bytes.data() + done, bytes.size() - done);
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

Result<RegularFile> OpenRegularFile(const std::filesystem::path& path) {
    return OpenRegular(path, O_NOFOLLOW);
}

Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit) {
    return ReadRegular(path, limit, O_NOFOLLOW);
}

Result<std::string> ReadChosenFile(const std::filesystem::path& path, size_t limit) {
    return ReadRegular(path, limit, 0);
}

}  // namespace platform
