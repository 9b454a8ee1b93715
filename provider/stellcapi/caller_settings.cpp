#include "provider/stellcapi/caller_settings.h"

#include <algorithm>
#include <optional>

#include "common/settings/settings_locations.h"
#include "platform/files/file_status.h"
#include "platform/identity.h"
#include "platform/text.h"

namespace provider {
namespace {

bool IsFolder(const std::filesystem::path& folder) {
    const auto status = platform::StatusAtName(folder);
    return status && status->IsFolder();
}

// The folders the load made; none when one could not be made (a load would try again).
std::optional<std::vector<std::filesystem::path>> HomeFolders(
    const settings::SettingsSnapshot& settings) {
    std::vector<std::filesystem::path> folders;
    for (const std::u16string& folder : {settings.HomeLogDir(), settings.HomeCRLDir()}) {
        if (folder.empty())
            return std::nullopt;
        folders.emplace_back(platform::Utf16ToUtf8(folder));
    }
    return folders;
}

}  // namespace

// The stamp is taken before the load: a change that lands during the load moves the stamp
// again, so the next call loads once more rather than keep what it cannot vouch for.
std::shared_ptr<const settings::SettingsSnapshot> CallerSettings::Get(
    bool system_user, std::filesystem::path* profile) {
    const CallerKey caller{system_user, platform::ThreadEffectiveUid()};
    std::optional<settings::SettingsStamp> stamp =
        system_user ? settings::SystemSettingsStamp() : settings::CurrentUserSettingsStamp();
    if (profile != nullptr)
        *profile = stamp ? stamp->profile : std::filesystem::path();
    if (stamp) {
        std::lock_guard lock(mutex_);
        auto found = kept_.find(caller);
        if (found != kept_.end() && found->second.stamp == *stamp &&
            std::all_of(found->second.home_folders.begin(), found->second.home_folders.end(),
                        IsFolder)) {
            found->second.last_use = ++clock_;
            return found->second.settings;
        }
    }
    const std::unique_ptr<settings::Settings> loaded =
        system_user ? settings::LoadSystemSettings() : settings::LoadCurrentUserSettings();
    auto settings = std::make_shared<const settings::SettingsSnapshot>(loaded->Snapshot());
    auto home_folders = HomeFolders(*settings);
    std::lock_guard lock(mutex_);
    if (stamp && home_folders)
        Keep(caller, Kept{std::move(*stamp), std::move(*home_folders), settings, 0});
    else
        kept_.erase(caller);
    return settings;
}

void CallerSettings::Keep(const CallerKey& caller, Kept kept) {
    kept.last_use = ++clock_;
    kept_.insert_or_assign(caller, std::move(kept));
    if (kept_.size() <= kMaxKeptCallers)
        return;
    auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
        return a.second.last_use < b.second.last_use;
    });
    kept_.erase(oldest);
}

}  // namespace provider
