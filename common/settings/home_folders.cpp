// The home Logs and CRLs folders of a settings scope.
#include <sys/types.h>

#include <optional>

#include "common/settings/settings.h"
#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"

namespace settings {

namespace {

// Owner-only permissions for folders under a user's profile, so that other users cannot list or
// read the logs and CRLs kept there.
constexpr mode_t kUserFolderMode = 0700;
// Folders under a root-owned base give the owner write access and everyone read-and-enter access,
// so every user can read the machine's logs and CRLs.
constexpr mode_t kMachineFolderMode = 0755;

// True when every folder of `relative` below `base` exists or was made with `mode`; only the
// success of OpenFoldersBelow is looked at.
bool Created(const std::filesystem::path& base, const std::filesystem::path& relative,
             mode_t mode) {
    return platform::OpenFoldersBelow(base, relative, mode).ok();
}

// The folder, made as the owner of `base` (a service running as root acts for the user whose
// profile it is), or empty when it cannot be had.
std::u16string MakeHomeFolder(const std::filesystem::path& base,
                              const std::filesystem::path& relative) {
    // An empty base, one whose status cannot be had, or one that is not a folder gives an empty
    // text, which SetHomeFolders stores as "no folder".
    const auto status = platform::StatusOf(base);
    if (base.empty() || !status || !status->IsFolder())
        return {};
    const uid_t owner = status->owner;
    // The mode follows the base's owner, not the caller: a root-owned base gets 0755 and a user's
    // profile gets 0700.
    mode_t mode = owner == platform::kSystemUid ? kMachineFolderMode : kUserFolderMode;
    bool created = false;
    // When root works on a user's profile, the folders are made while impersonating the owner so
    // that they belong to that user; if impersonation fails, nothing is created and the result is
    // empty.
    if (platform::ThreadEffectiveUid() == platform::kSystemUid && owner != platform::kSystemUid) {
        platform::Impersonation as_owner(owner);
        created = as_owner.ok() && Created(base, relative, mode);
    } else {
        created = Created(base, relative, mode);
    }
    return created ? platform::Utf8ToUtf16((base / relative).string()) : std::u16string();
}

const std::filesystem::path kStellwickFolder = std::filesystem::path("Tallowmere") / "Stellwick";
const std::filesystem::path kUserLocalAppData = std::filesystem::path(".local") / "share";

}  // namespace

// Both folders are replaced together under mutex_, so a reader holding the lock never sees one
// scope's log folder with another scope's CRL folder.
void Settings::SetHomeFolders(std::u16string log_dir, std::u16string crl_dir) {
    std::lock_guard lock(mutex_);
    home_log_dir_ = std::move(log_dir);
    home_crl_dir_ = std::move(crl_dir);
}

void Settings::SetProfileDirectory(const std::filesystem::path& profile) {
    // An empty profile clears both folders rather than building paths relative to the current
    // directory.
    if (profile.empty()) {
        SetHomeFolders({}, {});
        return;
    }
    std::filesystem::path below = kUserLocalAppData / kStellwickFolder;
    SetHomeFolders(MakeHomeFolder(profile, below / "Logs"),
                   MakeHomeFolder(profile, below / "CRLs"));
}

void Settings::SetMachineHomeFolders() {
    std::filesystem::path common = platform::CommonAppData();
    std::error_code ignored;
    // Only root creates the common folder itself; for anyone else a missing folder fails
    // MakeHomeFolder's status check and both folders stay empty.
    if (platform::ThreadEffectiveUid() == platform::kSystemUid)
        std::filesystem::create_directories(common, ignored);
    SetHomeFolders(MakeHomeFolder(common, kStellwickFolder / "Logs"),
                   MakeHomeFolder(common, kStellwickFolder / "CRLs"));
}

}  // namespace settings
