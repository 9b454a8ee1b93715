/*
 * Lists the login users' profiles and deletes the system's folders inside one, working through
 * descriptors opened below the profile rather than through full paths. LoginProfiles takes the UID
 * range from login.defs, keeping the 1000 to 60000 defaults for any bound the file does not set.
 * DeleteStellwickFolder removes the product tree relative to the maker folder's descriptor, then
 * the maker folder itself only when it has become empty.
 */
#include "setup/profile_folders.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/files/remove_tree.h"
#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace setup {
namespace {

using platform::ErrorCode;
using platform::UniqueFd;

constexpr const char* kLoginDefs = "/etc/login.defs";
constexpr uid_t kDefaultUidMin = 1000;
constexpr uid_t kDefaultUidMax = 60000;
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

}  // namespace

std::vector<Profile> LoginProfiles() {
    uid_t low = kDefaultUidMin;
    uid_t high = kDefaultUidMax;
    ReadLoginRange(&low, &high);
    std::vector<Profile> profiles;
    for (const platform::Account& account : platform::AllAccounts()) {
        // Both bounds are inclusive: with the defaults, uid 1000 is kept and root's 0 is not.
        if (account.uid < low || account.uid > high)
            continue;
        const auto home = platform::StatusOf(account.home);
        if (home && home->IsFolder())
            profiles.push_back({account.uid, account.home});
    }
    return profiles;
}

ErrorCode DeleteStellwickFolder(const std::filesystem::path& profile,
                                const std::filesystem::path& base) {
    const UniqueFd home = platform::OpenFolder(profile);
    if (!home.ok())
        return errno == ENOENT ? platform::kErrorSuccess : platform::FromErrno(errno);
    UniqueFd maker = platform::OpenExistingBelow(home.get(), base / kMakerFolder);
    if (!maker.ok()) {
        // Missing, or a link or a file in the folders' place: nothing of the system's is there.
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? platform::kErrorSuccess
                                                                     : platform::FromErrno(errno);
    }
    const ErrorCode removed = platform::RemoveTreeAt(maker.get(), kProductFolder);
    // The maker folder's descriptor is closed before the folder itself is removed through a fresh
    // descriptor on its parent.
    maker.Close();
    const UniqueFd parent = platform::OpenExistingBelow(home.get(), base);
    // A failed tree removal is returned as is; a parent that no longer opens returns the removal's
    // success.
    if (!parent.ok() || removed != platform::kErrorSuccess)
        return removed;
    const ErrorCode emptied = platform::RemoveEmptyFolderAt(parent.get(), kMakerFolder);
    // A maker folder that still holds other products', or is gone, is no failure.
    const bool fine =
        emptied == platform::kErrorSuccess || emptied == platform::kErrorDirNotEmpty ||
        emptied == platform::kErrorFileNotFound || emptied == platform::kErrorPathNotFound;
    return fine ? platform::kErrorSuccess : emptied;
}

}  // namespace setup
