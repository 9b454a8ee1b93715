/*
 * Loads a settings file and saves it to the location of the named scope. The file is first checked
 * to exist, so an open failure reports errno, then parsed, and only then is the scope word
 * matched. Machine scopes are saved with a raised UpdateVersion; the user scope is saved while
 * acting as the installing user. Refresh signals go out only after a successful save.
 */
#include "setup/settings_import.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "platform/files/file_status.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "setup/custom_actions.h"
#include "setup/report.h"

namespace setup {
namespace {

using platform::ErrorCode;

// Saves at a machine location with a version above both the stored one and the file's own.
ErrorCode SaveMachineScope(settings::Settings& settings, const std::u16string& location) {
    // Example: stored version 7 and file version 3 give 8; stored 2 and file 5 give 6.
    settings.SetUpdateVersion(
        std::max(settings.GetUpdateVersion(), settings::ReadUpdateVersion(location)) + 1);
    ErrorCode error = platform::kErrorSuccess;
    if (!settings.SaveToLocation(location, &error))
        return ReportFailure("storing the settings at " + platform::Utf16ToUtf8(location), error);
    return platform::kErrorSuccess;
}

ErrorCode SaveUserScope(settings::Settings& settings) {
    const uid_t uid = platform::InvokingUser().value_or(platform::ThreadEffectiveUid());
    // When the only user found is the system user, nothing is written and the step still succeeds.
    if (uid == platform::kSystemUid) {
        ReportNote(
            "no installing user is known (SUDO_UID, PKEXEC_UID): no user's settings "
            "were changed");
        return platform::kErrorSuccess;
    }
    const auto account = platform::AccountByUid(uid);
    if (!account)
        return ReportFailure("finding the installing user", platform::kErrorNoneMapped);
    // The impersonation lasts until return, so the user location is resolved, the file written and
    // both signals sent as that user.
    platform::Impersonation as_user(account->uid, account->gid);
    if (!as_user.ok())
        return ReportFailure("acting as the installing user", as_user.error());
    // Example: defaults at version 8 make the user's saved settings carry 8, whatever the file
    // said.
    settings.SetUpdateVersion(settings::ReadUpdateVersion(settings::DefaultSettingsLocation()));
    ErrorCode error = platform::kErrorSuccess;
    if (!settings.SaveToLocation(settings::CurrentUserSettingsLocation(), &error))
        return ReportFailure("storing the settings of " + account->login, error);
    settings::SignalSettingsRefresh(settings::kRefreshService);
    settings::SignalSettingsRefresh(settings::kRefreshMonitor);
    return platform::kErrorSuccess;
}

}  // namespace

ErrorCode ImportSettingsFile(std::string_view scope, const std::filesystem::path& file) {
    settings::Settings settings;
    // A file that cannot be opened says why; one that opens but does not read as settings is
    // not settings.
    if (!platform::StatusOf(file))
        return ReportFailure("reading the settings file " + file.string(),
                             platform::FromErrno(errno));
    if (!settings.LoadFromLocation(platform::Utf8ToUtf16(file.string())))
        return ReportFailure("reading the settings file " + file.string(),
                             platform::kErrorInvalidData);
    if (scope == kImportDefaults) {
        const ErrorCode error = SaveMachineScope(settings, settings::DefaultSettingsLocation());
        // The defaults' signal names kServiceWideRefreshUser; the system scope's names the system
        // user.
        if (error == platform::kErrorSuccess)
            settings::SignalSettingsRefresh(settings::kRefreshService,
                                            settings::kServiceWideRefreshUser);
        return error;
    }
    if (scope == kImportSystem) {
        const ErrorCode error = SaveMachineScope(settings, settings::SystemSettingsLocation());
        if (error == platform::kErrorSuccess)
            settings::SignalSettingsRefresh(settings::kRefreshService, platform::kSystemUserName);
        return error;
    }
    if (scope == kImportUser)
        return SaveUserScope(settings);
    // Any other scope word is reported as an invalid parameter after the file was already read.
    return ReportFailure("importing settings for \"" + std::string(scope) + "\"",
                         platform::kErrorInvalidParameter);
}

}  // namespace setup
