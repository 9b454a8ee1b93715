/*
 * Builds the program's well-known paths. Machine paths go below the root named by STELLWICK_ROOT,
 * or "/" when it is unset or empty, and the environment is read afresh on each call. Per-user
 * folders start from the home that AccountByUid reports, which is already below that root.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/identity.h"

namespace platform {

std::optional<std::filesystem::path> ProgramFile() {
    std::error_code error;
    // The kernel's own link for the running program; a failure or an empty result gives none
    // rather than a guess.
    std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || file.empty())
        return std::nullopt;
    return file;
}

std::filesystem::path Root() {
    const char* root = std::getenv("STELLWICK_ROOT");
    return (root != nullptr && *root != '\0') ? std::filesystem::path(root) : "/";
}

// Joined as text: machine paths are made on every revocation check a program makes, and each
// step of std::filesystem::path splits the whole path again.
std::filesystem::path UnderRoot(std::string_view absolute) {
    const char* root = std::getenv("STELLWICK_ROOT");
    std::string joined = (root != nullptr && *root != '\0') ? root : "/";
    // Leading slashes are dropped so the text joins below the root: "/var/lib/x" becomes
    // "var/lib/x".
    while (!absolute.empty() && absolute.front() == '/')
        absolute.remove_prefix(1);
    // With root "/tmp/r" one slash is added, giving "/tmp/r/var/lib/x"; root "/" already ends in
    // one, giving "/var/lib/x".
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

}  // namespace platform
