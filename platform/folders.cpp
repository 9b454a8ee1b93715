#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace platform {

std::filesystem::path Root() {
    const char* root = std::getenv("STELLWICK_ROOT");
    return (root != nullptr && *root != '\0') ? std::filesystem::path(root) : "/";
}

// Joined as text: machine paths are made on every revocation check a program makes, and each
// step of std::filesystem::path splits the whole path again.
std::filesystem::path UnderRoot(std::string_view absolute) {
    const char* root = std::getenv("STELLWICK_ROOT");
    std::string joined = (root != nullptr && *root != '\0') ? root : "/";
    while (!absolute.empty() && absolute.front() == '/')
        absolute.remove_prefix(1);
    if (joined.back() != '/')
        joined += '/';
    joined += absolute;
    return std::filesystem::path(std::move(joined));
}

std::filesystem::path CommonAppData() {
    return UnderRoot("/var/lib/stellwick");
}
std::filesystem::path RuntimeDir() {
    return UnderRoot("/run/stellwick");
}
std::filesystem::path MachineConfigDir() {
    return UnderRoot("/etc/stellwick");
}
std::filesystem::path SyslogSocketPath() {
    return UnderRoot("/dev/log");
}

std::optional<std::filesystem::path> ProfileFolder(uid_t uid) {
    auto account = AccountByUid(uid);
    if (!account)
        return std::nullopt;
    return account->home;
}

std::optional<std::filesystem::path> UserAppData(uid_t uid) {
    auto home = ProfileFolder(uid);
    if (!home)
        return std::nullopt;
    return *home / ".config";
}

std::optional<std::filesystem::path> UserLocalAppData(uid_t uid) {
    auto home = ProfileFolder(uid);
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share";
}

bool IsAt(int fd, int dir_fd, const std::string& name) {
    struct stat by_fd {};
    struct stat by_name {};
    return fstat(fd, &by_fd) == 0 &&
           fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
           by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

int OpenFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                     mode_t mode) {
    UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return -1;
    for (const auto& part : relative) {
        if (::mkdirat(dir.get(), part.c_str(), mode) != 0 && errno != EEXIST)
            return -1;
        UniqueFd next(
            ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok())
            return -1;
        dir = std::move(next);
    }
    return dir.release();
}

}  // namespace platform
