/*
 * Takes cheap change stamps for the current user's scope and the system scope, so that a caller
 * can skip a reload while nothing has changed. Each function first refuses when a settings file
 * that could be imported is present, then gathers hive stamps; any missing piece yields no stamp
 * at all.
 */
#include "common/settings/settings_stamp.h"

#include "common/settings/settings_locations.h"
#include "platform/files/file_status.h"
#include "platform/folders.h"
#include "platform/identity.h"

namespace settings {

namespace reg = platform::registry;

namespace {

// Appends only on success; callers stop at the first false, so a partial stamp is never returned.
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
    // An unknown profile becomes an empty path, which still takes part in the stamp comparison.
    stamp.profile =
        platform::ProfileFolder(platform::ThreadEffectiveUid()).value_or(std::filesystem::path());
    if (!platform::IsAbsent(UserSettingsFile(stamp.profile)) ||
        !platform::IsAbsent(DefaultSettingsFile()))
        return std::nullopt;
    // Order matters: the vectors are compared element by element, so both functions must always
    // push hives in the same order.
    if (!AddHive(reg::Root::CurrentUser, stamp) || !AddHive(reg::Root::LocalMachine, stamp))
        return std::nullopt;
    return stamp;
}

std::optional<SettingsStamp> SystemSettingsStamp() {
    SettingsStamp stamp;
    if (!platform::IsAbsent(SystemSettingsFile()) || !AddHive(reg::Root::LocalMachine, stamp))
        return std::nullopt;
    return stamp;
}

}  // namespace settings
