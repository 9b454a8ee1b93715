/*
 * Resolves the common, system and user folders and creates each one before returning it, so
 * callers receive only folders that exist. Profile lookups fall back to a folder named after the
 * account under the install path when the account has no profile.
 */
#include "common/helpers/folder_helpers.h"

#include <system_error>

#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"

namespace common {
namespace {

// A missing folder, an empty path, or a folder that cannot be created all give nullopt.
std::optional<std::filesystem::path> Created(std::optional<std::filesystem::path> folder) {
    if (!folder || folder->empty() || !CreateDirectoryTree(*folder)) {
        return std::nullopt;
    }
    return folder;
}

// The profile folder of a user, or install path / fallback_name when the account has none.
std::optional<std::filesystem::path> ProfileOr(uid_t uid, const std::string& fallback_name) {
    if (auto profile = platform::ProfileFolder(uid); profile && !profile->empty()) {
        return Created(profile);
    }
    auto install = platform::InstallPath();
    // No install path, or an empty fallback name as for a user without an account entry, gives no
    // folder.
    if (!install || fallback_name.empty()) {
        return std::nullopt;
    }
    return Created(*install / fallback_name);
}

}  // namespace

bool CreateDirectoryTree(const std::filesystem::path& path) {
    std::error_code error;
    // An existing folder returns at once. The error_code overloads keep failures from throwing,
    // and the final check decides, so a path that exists as a file yields false.
    if (std::filesystem::is_directory(path, error))
        return true;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

std::optional<std::filesystem::path> GetCommonAppDataDir() {
    return Created(platform::CommonAppData());
}

std::optional<std::filesystem::path> GetSystemProfileDir() {
    return ProfileOr(platform::kSystemUid, "SYSTEM");
}

std::optional<std::filesystem::path> GetUserProfileDir() {
    const uid_t uid = platform::ThreadEffectiveUid();
    auto account = platform::AccountByUid(uid);
    // A thread user without an account entry passes an empty login, so only a real profile folder
    // can be returned.
    return ProfileOr(uid, account ? account->login : std::string());
}

}  // namespace common
