#include "common/settings/settings_stamp.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/settings/settings_locations.h"
#include "platform/folders.h"
#include "platform/identity.h"

namespace reg = platform::registry;

namespace {

// True only when the file is known not to be there.
bool Absent(const std::filesystem::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

bool AddHive(reg::Root root, SettingsStamp& stamp) {
    auto hive = reg::HiveChangeStamp(root);
    if (!hive)
        return false;
    stamp.hives.push_back(std::move(*hive));
    return true;
}

}  // namespace

std::optional<SettingsStamp> CurrentUserSettingsStamp() {
    SettingsStamp stamp;
    stamp.profile =
        platform::ProfileFolder(platform::ThreadEffectiveUid()).value_or(std::filesystem::path());
    if (!Absent(UserSettingsFile(stamp.profile)) || !Absent(DefaultSettingsFile()))
        return std::nullopt;
    if (!AddHive(reg::Root::CurrentUser, stamp) || !AddHive(reg::Root::LocalMachine, stamp))
        return std::nullopt;
    return stamp;
}

std::optional<SettingsStamp> SystemSettingsStamp() {
    SettingsStamp stamp;
    if (!Absent(SystemSettingsFile()) || !AddHive(reg::Root::LocalMachine, stamp))
        return std::nullopt;
    return stamp;
}
