#include "platform/files/folders_below.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The whole way below `dir` in one call, refusing every link on it as the step-by-step walk
// does; invalid when a part is missing, is a link, or the kernel lacks the call.
UniqueFd OpenBelowAtOnce(int dir, const std::filesystem::path& relative) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(
        static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how)));
}

UniqueFd WalkBelow(UniqueFd dir, const std::filesystem::path& relative, bool create, mode_t mode) {
    for (const auto& part : relative) {
        if (!dir.ok())
            break;
        if (create && ::mkdirat(dir.get(), part.c_str(), mode) != 0 && errno != EEXIST)
            return UniqueFd();
        dir = UniqueFd(::openat(dir.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    return dir;
}

}  // namespace

UniqueFd OpenFolder(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), kFolderFlags));
}

UniqueFd OpenFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                          mode_t mode) {
    UniqueFd dir = OpenFolder(base);
    // Usually every folder is there already: one call instead of a make and an open per step.
    if (dir.ok() && !relative.empty()) {
        UniqueFd found = OpenBelowAtOnce(dir.get(), relative);
        if (found.ok())
            return found;
    }
    return WalkBelow(std::move(dir), relative, true, mode);
}

UniqueFd OpenExistingBelow(int folder, const std::filesystem::path& relative) {
    return WalkBelow(UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), relative, false, 0);
}

ErrorCode CreateFolders(const std::filesystem::path& path, mode_t mode) {
    if (path.empty())
        return kErrorPathNotFound;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorAlreadyExists;
    if (path.has_parent_path() && path.parent_path() != path) {
        const ErrorCode parent = CreateFolders(path.parent_path(), mode);
        if (parent != kErrorSuccess)
            return parent;
    }
    if (::mkdir(path.c_str(), mode) != 0)
        return errno == EEXIST ? kErrorSuccess : FromErrno(errno);
    if (::chmod(path.c_str(), mode) != 0)
        return FromErrno(errno);
    return kErrorSuccess;
}

}  // namespace platform
