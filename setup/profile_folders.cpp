#include "setup/profile_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace setup {
namespace {

using platform::ErrorCode;
using platform::UniqueFd;

constexpr const char* kLoginDefs = "/etc/login.defs";
constexpr uid_t kDefaultUidMin = 1000;
constexpr uid_t kDefaultUidMax = 60000;
// Deeper folders than this are left in place (and reported): each level holds a descriptor.
constexpr int kMaxFolderDepth = 64;
constexpr const char* kMakerFolder = "Tallowmere";
constexpr const char* kProductFolder = "Stellwick";

// UID_MIN and UID_MAX of login.defs: "NAME value" lines, '#' comments.
void ReadLoginRange(uid_t* low, uid_t* high) {
    std::ifstream in(kLoginDefs);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        unsigned long value = 0;
        if (!(fields >> name) || name.starts_with('#') || !(fields >> value))
            continue;
        if (name == "UID_MIN")
            *low = static_cast<uid_t>(value);
        else if (name == "UID_MAX")
            *high = static_cast<uid_t>(value);
    }
}

ErrorCode RemoveAt(int parent, const char* name, int depth);

// Empties the folder open as `folder`.
ErrorCode RemoveEntries(int folder, int depth) {
    const int listing = dup(folder);
    if (listing < 0)
        return platform::FromErrno(errno);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing), closedir);
    if (!dir) {
        close(listing);
        return platform::FromErrno(errno);
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ErrorCode first = platform::kErrorSuccess;
    for (const auto& name : names) {
        const ErrorCode error = RemoveAt(folder, name.c_str(), depth + 1);
        if (first == platform::kErrorSuccess)
            first = error;
    }
    return first;
}

// Deletes parent/name and, for a folder, everything in it; a symbolic link is deleted itself.
ErrorCode RemoveAt(int parent, const char* name, int depth) {
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? platform::kErrorSuccess : platform::FromErrno(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(parent, name, 0) != 0 && errno != ENOENT)
            return platform::FromErrno(errno);
        return platform::kErrorSuccess;
    }
    if (depth >= kMaxFolderDepth)
        return platform::kErrorFilenameExcedRange;
    // O_NOFOLLOW: a folder swapped for a link since the look is not entered.
    UniqueFd folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok())
        return platform::FromErrno(errno);
    const ErrorCode emptied = RemoveEntries(folder.get(), depth);
    folder.Close();
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        return emptied != platform::kErrorSuccess ? emptied : platform::FromErrno(errno);
    return emptied;
}

// Opens each part of `relative` below `folder`, following no link; an invalid descriptor when a
// part is missing or is not a real folder.
UniqueFd OpenBelow(int folder, const std::filesystem::path& relative, int* error) {
    UniqueFd current(dup(folder));
    for (const auto& part : relative) {
        UniqueFd next(
            openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            *error = errno;
            return UniqueFd();
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace

std::vector<Profile> LoginProfiles() {
    uid_t low = kDefaultUidMin;
    uid_t high = kDefaultUidMax;
    ReadLoginRange(&low, &high);
    std::vector<Profile> profiles;
    setpwent();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    while (getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        if (entry.pw_uid < low || entry.pw_uid > high)
            continue;
        auto account = platform::AccountByUid(entry.pw_uid);
        struct stat st {};
        if (account && stat(account->home.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            profiles.push_back({entry.pw_uid, account->home});
    }
    endpwent();
    return profiles;
}

ErrorCode DeleteStellwickFolder(const std::filesystem::path& profile,
                                const std::filesystem::path& base) {
    UniqueFd home(open(profile.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.ok())
        return errno == ENOENT ? platform::kErrorSuccess : platform::FromErrno(errno);
    int error = 0;
    UniqueFd maker = OpenBelow(home.get(), base / kMakerFolder, &error);
    if (!maker.ok()) {
        // Missing, or a link or a file in the folders' place: nothing of the system's is there.
        return error == ENOENT || error == ELOOP || error == ENOTDIR ? platform::kErrorSuccess
                                                                     : platform::FromErrno(error);
    }
    const ErrorCode removed = RemoveAt(maker.get(), kProductFolder, 0);
    maker.Close();
    UniqueFd parent = OpenBelow(home.get(), base, &error);
    if (parent.ok() && unlinkat(parent.get(), kMakerFolder, AT_REMOVEDIR) != 0 &&
        errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && errno != ENOTDIR &&
        removed == platform::kErrorSuccess)
        return platform::FromErrno(errno);
    return removed;
}

}  // namespace setup
