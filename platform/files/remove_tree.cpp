/*
 * Deletes a name and, for a folder, everything in it, depth first, through descriptors relative to
 * each parent rather than full paths. RemoveAt stats the name and unlinks a non-folder; for a
 * folder it opens it and has RemoveEntries empty it, one RemoveAt per entry one level deeper, then
 * removes the folder itself.
 */
#include "platform/files/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/files/file_status.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

ErrorCode RemoveAt(int parent, const std::string& name, int depth);

// Empties the folder open as `folder`.
ErrorCode RemoveEntries(int folder, int depth) {
    // fdopendir gets a duplicate because closedir closes the descriptor it owns, while `folder`
    // must stay open for the unlinkat calls below.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return FromErrno(errno);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return FromErrno(errno);
    }
    // Every name is read before any is removed, so deleting does not change the listing while it
    // is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    // Only the first failure is kept, but every other entry is still tried.
    ErrorCode first = kErrorSuccess;
    for (const auto& name : names) {
        const ErrorCode error = RemoveAt(folder, name, depth + 1);
        if (first == kErrorSuccess)
            first = error;
    }
    return first;
}

ErrorCode RemoveAt(int parent, const std::string& name, int depth) {
    const auto status = StatusAt(parent, name);
    if (!status)
        return errno == ENOENT ? kErrorSuccess : FromErrno(errno);
    if (!status->IsFolder()) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
            return FromErrno(errno);
        return kErrorSuccess;
    }
    if (depth >= kMaxRemoveDepth)
        return kErrorFilenameExcedRange;
    // O_NOFOLLOW: a folder swapped for a link since the look is not entered.
    UniqueFd folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok())
        return FromErrno(errno);
    const ErrorCode emptied = RemoveEntries(folder.get(), depth);
    folder.Close();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return emptied != kErrorSuccess ? emptied : FromErrno(errno);
    return emptied;
}

}  // namespace

ErrorCode RemoveTreeAt(int dir_fd, const std::string& name) {
    return RemoveAt(dir_fd, name, 0);
}

ErrorCode RemoveEmptyFolderAt(int dir_fd, const std::string& name) {
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0)
        return kErrorSuccess;
    // POSIX lets rmdir report a non-empty folder as either ENOTEMPTY or EEXIST.
    return errno == ENOTEMPTY || errno == EEXIST ? kErrorDirNotEmpty : FromErrno(errno);
}

}  // namespace platform
