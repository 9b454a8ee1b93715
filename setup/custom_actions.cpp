#include "setup/custom_actions.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "common/helpers/process_helpers.h"
#include "common/helpers/registry_helpers.h"
#include "common/names/provider_file_name.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/files/file_status.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/registry/install_path.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"
#include "setup/profile_folders.h"
#include "setup/registry_cleanup.h"
#include "setup/report.h"
#include "setup/system_keys.h"

namespace setup {
namespace {

using platform::ErrorCode;
namespace reg = platform::registry;

using common::kProviderFileName;
// The front ends, in the order they are stopped.
constexpr const char* kFrontEnds[] = {"stellcon", "monitor", "stellprobe"};
// Below a profile: the local and the roaming application-data folders.
const std::filesystem::path kProfileBases[] = {std::filesystem::path(".local") / "share",
                                               ".config"};

std::string Text(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}

ErrorCode DeleteSystemSubkey(std::u16string_view subkey) {
    return ReportFailure(
        "deleting HKLM\\" + Text(platform::kSystemKeyPath) + "\\" + Text(subkey),
        DeleteRegistryTree(reg::Root::LocalMachine, platform::kSystemKeyPath, subkey));
}

// Works in the user's hive as the user, attached under the clean-up's name.
ErrorCode CleanProfileRegistry(const Profile& profile) {
    platform::Impersonation as_user(profile.uid);
    if (!as_user.ok())
        return as_user.error();
    ErrorCode error = reg::AttachUserHive(kUninstallHiveName, profile.uid);
    if (error == platform::kErrorFileNotFound)
        return platform::kErrorSuccess;  // no hive: nothing was ever stored for this user
    if (error != platform::kErrorSuccess)
        return error;
    error = CleanUserRegistry(kUninstallHiveName);
    reg::DetachUserHive(kUninstallHiveName);
    return error;
}

ErrorCode CleanProfileFolders(const Profile& profile) {
    platform::Impersonation as_user(profile.uid);
    if (!as_user.ok())
        return as_user.error();
    FirstError first;
    for (const auto& base : kProfileBases)
        first.Add(DeleteStellwickFolder(profile.home, base));
    return first.get();
}

// Writes UpdateVersion below the system's key, creating the key; the registry's own error (a
// hive another process holds, one it may not write) when that fails.
ErrorCode WriteUpdateVersion(reg::Root root, std::u16string_view subkey, uint32_t version) {
    reg::Key key;
    ErrorCode error = common::CreateRegistryKey(key, root, platform::kSystemKeyPath, subkey);
    if (error == platform::kErrorSuccess)
        error = key.SetDword(kUpdateVersionValue, version);
    return error;
}

ErrorCode IncrementUpdateVersion(std::u16string_view subkey) {
    uint32_t version = 0;
    if (!common::ReadRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath, subkey,
                                   kUpdateVersionValue, &version))
        version = 0;
    return ReportFailure("raising UpdateVersion of " + Text(subkey),
                         WriteUpdateVersion(reg::Root::LocalMachine, subkey, version + 1));
}

ErrorCode WriteUserUpdateVersion(uint32_t version) {
    return ReportFailure("writing the user's UpdateVersion",
                         WriteUpdateVersion(reg::Root::CurrentUser, kUserSettingsKey, version));
}

}  // namespace

ErrorCode UninstallCleanup(ProductPresence& presence) {
    const bool defaults_present = presence.IsPresent(Product::kDefaultSettings);
    const bool main_present = presence.IsPresent(Product::kUserSettings);
    const bool server_present = presence.IsPresent(Product::kServerSettings);
    FirstError first;
    // The defaults belong to their own package when one is installed, else to the main package,
    // which seeds them and raises their version.
    if (!defaults_present && !main_present)
        first.Add(DeleteSystemSubkey(kDefaultSettingsKey));
    const std::vector<Profile> profiles = main_present ? std::vector<Profile>() : LoginProfiles();
    for (const Profile& profile : profiles) {
        first.Add(ReportFailure("cleaning the settings of " + Text(platform::UserName(profile.uid)),
                                CleanProfileRegistry(profile)));
    }
    if (!server_present)
        first.Add(DeleteSystemSubkey(kServerSettingsKey));
    // The monitor's and the console's values go with the package that holds those programs.
    if (!main_present) {
        first.Add(DeleteSystemSubkey(kMonitorKey));
        first.Add(DeleteSystemSubkey(kConsoleKey));
    }
    if (IsRegistryKeyEmpty(reg::Root::LocalMachine, platform::kSystemKeyPath)) {
        first.Add(
            ReportFailure("deleting HKLM\\" + Text(platform::kSystemKeyPath),
                          DeleteRegistryTree(reg::Root::LocalMachine, kMakerKey, kProductKeyName)));
        if (IsRegistryKeyEmpty(reg::Root::LocalMachine, kMakerKey))
            first.Add(ReportFailure(
                "deleting HKLM\\" + Text(kMakerKey),
                DeleteRegistryTree(reg::Root::LocalMachine, u"Software", kMakerKeyName)));
    }
    for (const Profile& profile : profiles) {
        first.Add(ReportFailure("deleting the folders of " + Text(platform::UserName(profile.uid)),
                                CleanProfileFolders(profile)));
    }
    // The machine's folder holds the system user's logs and CRLs and the settings files that
    // wait for their import: every package may own some of it.
    if (!defaults_present && !main_present && !server_present) {
        first.Add(ReportFailure("deleting the machine's folder",
                                DeleteStellwickFolder(platform::CommonAppData(), "")));
    }
    return first.get();
}

ErrorCode StopFrontEnds() {
    FirstError first;
    for (const char* image : kFrontEnds) {
        if (!common::TerminateProcessesByPath(image))
            first.Add(
                ReportFailure(std::string("stopping ") + image, platform::kErrorAccessDenied));
    }
    return first.get();
}

ErrorCode RegisterProvider() {
    platform::crypt::MachineProviderList list;
    return ReportFailure(
        "registering the provider",
        platform::crypt::RegisterDefaultProviderFirst(
            list, X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC, kProviderFileName));
}

ErrorCode UnregisterProvider() {
    platform::crypt::MachineProviderList list;
    ErrorCode error = platform::crypt::UnregisterDefaultProvider(
        list, X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC, kProviderFileName);
    if (error == platform::kErrorFileNotFound)
        error = platform::kErrorSuccess;  // not listed: what was asked for holds
    return ReportFailure("unregistering the provider", error);
}

ErrorCode IncrementDefaultSettingsUpdateVersion() {
    return IncrementUpdateVersion(kDefaultSettingsKey);
}

ErrorCode IncrementServerSettingsUpdateVersion() {
    return IncrementUpdateVersion(kServerSettingsKey);
}

ErrorCode CopyDefaultSettingsUpdateVersion() {
    uint32_t version = 0;
    if (!common::ReadRegistryDword(reg::Root::LocalMachine, platform::kSystemKeyPath,
                                   kDefaultSettingsKey, kUpdateVersionValue, &version))
        version = 0;
    if (platform::ThreadEffectiveUid() != platform::kSystemUid)
        return WriteUserUpdateVersion(version);
    const std::optional<uid_t> user = platform::InvokingUser();
    auto account = user ? platform::AccountByUid(*user) : std::nullopt;
    const auto home = account ? platform::StatusOf(account->home) : std::nullopt;
    // Root installing for itself, or for an account without a home: no user's settings to
    // raise, which is no fault.
    if (!home || !home->IsFolder())
        return platform::kErrorSuccess;
    platform::Impersonation as_user(account->uid, account->gid);
    if (!as_user.ok())
        return ReportFailure("acting as the installing user", as_user.error());
    return WriteUserUpdateVersion(version);
}

}  // namespace setup
