/*
 * Works out where each settings scope lives: per-user keys under HKCU or a loaded HKUS hive,
 * machine keys under HKLM, and a cfg file for each scope. A scope is read from its key. When that
 * read fails without the key being unreadable and the key holds no settings, the file is imported
 * into the key, the key is read again and the file is deleted. Machine files are imported only
 * when only root could have placed them. User settings are weighed against the machine defaults by
 * UpdateVersion, and when the defaults win, the user's key is deleted.
 */
#include "common/settings/settings_locations.h"

#include <algorithm>

#include "common/settings/registry_archive.h"
#include "common/settings/settings_names.h"
#include "platform/files/file_status.h"
#include "platform/files/remove_file.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/text.h"

namespace settings {

namespace reg = platform::registry;
namespace {

const std::filesystem::path kStellwickFolder = std::filesystem::path("Tallowmere") / "Stellwick";
const std::filesystem::path kUserAppData = ".config";

// Builds root, the optional middle part, the system key path and the key, joined by backslashes;
// with an empty middle, HKCU and key K give HKCU\<system key path>\K.
std::u16string Join(std::u16string_view root, std::u16string_view middle, std::u16string_view key) {
    std::u16string text(root);
    if (!middle.empty())
        text += u"\\" + std::u16string(middle);
    text += u"\\" + std::u16string(platform::kSystemKeyPath) + u"\\" + std::u16string(key);
    return text;
}

// Acts as `user` when the calling thread is root and the user is someone else.
class ActAsUser {
  public:
    // Impersonates only when a user is given, that user is not root, and the thread runs as root;
    // otherwise as_ stays empty and ok() is true.
    explicit ActAsUser(std::optional<uid_t> user) {
        if (user && *user != platform::kSystemUid &&
            platform::ThreadEffectiveUid() == platform::kSystemUid)
            as_.emplace(*user);
    }
    bool ok() const { return !as_ || as_->ok(); }
    platform::ErrorCode error() const { return as_ ? as_->error() : platform::kErrorSuccess; }

  private:
    std::optional<platform::Impersonation> as_;
};

// A missing status or a non-root owner fails. A folder writable by others still passes only when
// sticky_will_do is set and the folder has the sticky bit.
bool RootOnly(const std::optional<platform::FileStatus>& status, bool sticky_will_do) {
    if (!status || status->owner != platform::kSystemUid)
        return false;
    if (!status->OthersMayWrite())
        return true;
    return sticky_will_do && status->IsFolder() && status->IsSticky();
}

// A file that only root can have put there: owned by root, writable by nobody else, in a folder
// that only root can write, below folders in which nobody else can replace that folder.
bool IsTrustedMachineFile(const std::filesystem::path& file) {
    const auto status = platform::StatusAtName(file);
    if (!status || !status->IsRegular() || !RootOnly(status, false))
        return false;
    std::filesystem::path folder = file.parent_path();
    const auto folder_status = platform::StatusAtName(folder);
    if (!folder_status || !folder_status->IsFolder() || !RootOnly(folder_status, false))
        return false;
    // Climbs until parent_path no longer changes, so the filesystem root is checked too; the
    // folders above may be sticky instead of strictly root-only.
    while (folder != folder.parent_path()) {
        folder = folder.parent_path();
        if (!RootOnly(platform::StatusAtName(folder), true))
            return false;
    }
    return true;
}

void DeleteLeftover(const std::filesystem::path& file) {
    platform::RemoveFile(file);
}

}  // namespace

// Returns false when there is no path or the key cannot be opened. It returns true when the key
// opens but cannot be listed, so such a key counts as holding settings and is never imported over.
// Otherwise the result is true unless the key has no subkeys and every value is UpdateVersion,
// with case ignored; an empty key gives false. The key's UpdateVersion is reported only when it is
// asked for and the listing succeeded.
bool KeyHoldsSettings(std::u16string_view location, std::optional<int32_t>* update_version) {
    RegistryLocation parsed = ParseRegistryLocation(location);
    reg::Key key;
    if (parsed.path.empty() ||
        reg::Key::Open(parsed.root, parsed.path, reg::Access::Read, key) != platform::kErrorSuccess)
        return false;
    std::vector<reg::ValueEntry> values;
    std::vector<std::u16string> subkeys;
    if (key.EnumValues(values) != platform::kErrorSuccess ||
        key.EnumSubkeys(subkeys) != platform::kErrorSuccess)
        return true;
    uint32_t version = 0;
    if (update_version != nullptr &&
        key.GetDword(names::kUpdateVersion, version) == platform::kErrorSuccess)
        *update_version = static_cast<int32_t>(version);
    bool only_update_version =
        subkeys.empty() && std::all_of(values.begin(), values.end(), [](const auto& value) {
            return platform::EqualsIgnoreCase(value.name, names::kUpdateVersion);
        });
    return !only_update_version;
}

// Per-user keys sit under HKCU or under the HKUS hive named by hive_name; the default and system
// scopes sit under HKLM.
std::u16string CurrentUserSettingsLocation() {
    return Join(u"HKCU", {}, kUserSettingsKeyName);
}
std::u16string UsersSettingsLocation(std::u16string_view hive_name) {
    return Join(u"HKUS", hive_name, kUserSettingsKeyName);
}
std::u16string DefaultSettingsLocation() {
    return Join(u"HKLM", {}, kDefaultSettingsKeyName);
}
std::u16string SystemSettingsLocation() {
    return Join(u"HKLM", {}, kSystemSettingsKeyName);
}

std::filesystem::path UserSettingsFile(const std::filesystem::path& profile) {
    return profile / kUserAppData / kStellwickFolder / platform::Utf16ToUtf8(kUserSettingsFileName);
}
// Joined as text: the provider asks for these on every check.
std::filesystem::path DefaultSettingsFile() {
    return platform::CommonAppData().native() + "/" + kStellwickFolder.native() + "/" +
           platform::Utf16ToUtf8(kDefaultSettingsFileName);
}
std::filesystem::path SystemSettingsFile() {
    return platform::CommonAppData().native() + "/" + kStellwickFolder.native() + "/" +
           platform::Utf16ToUtf8(kSystemSettingsFileName);
}

// Refuses to import over a key that already holds settings, though a key holding only
// UpdateVersion is filled. Under HKLM the file must also pass IsTrustedMachineFile. The file is
// loaded through a separate Settings object, which takes the key's UpdateVersion when that is
// higher (key 7, file 5 gives 7). The file is deleted only after the save succeeds.
bool ImportCfgToRegistry(const std::filesystem::path& file, std::u16string_view location) {
    std::optional<int32_t> key_update_version;
    if (KeyHoldsSettings(location, &key_update_version))
        return false;
    if (ParseRegistryLocation(location).root == reg::Root::LocalMachine &&
        !IsTrustedMachineFile(file))
        return false;
    Settings imported;
    if (!imported.LoadFromLocation(platform::Utf8ToUtf16(file.string())))
        return false;
    if (key_update_version && *key_update_version > imported.GetUpdateVersion())
        imported.SetUpdateVersion(*key_update_version);
    if (!imported.SaveToLocation(location))
        return false;
    DeleteLeftover(file);
    return true;
}

// Runs only for an administrator and only when the common app-data folder exists; the result of
// each import is ignored.
void ImportCommonCfgFiles() {
    if (!platform::IsAdministrator(platform::ThreadEffectiveUid()))
        return;
    std::filesystem::path common = platform::CommonAppData();
    std::error_code error;
    if (!std::filesystem::is_directory(common, error))
        return;
    ImportCfgToRegistry(common / platform::Utf16ToUtf8(kDefaultSettingsFileName),
                        DefaultSettingsLocation());
    ImportCfgToRegistry(common / platform::Utf16ToUtf8(kSystemSettingsFileName),
                        SystemSettingsLocation());
}

namespace {

// A machine scope: its key, else its file imported into the key; a key that holds settings
// which cannot be read keeps its file from being imported over it.
LoadResult LoadMachineScope(Settings& settings, const std::u16string& location,
                            const std::filesystem::path& file, SettingsOrigin* origin) {
    // After a good load the leftover file is deleted. When the key itself was unreadable, nothing
    // is imported. origin is changed only by a successful load.
    LoadResult result = settings.LoadFromLocation(location);
    if (result) {
        *origin = SettingsOrigin::kRegistry;
        DeleteLeftover(file);
    } else if (!result.Unreadable() && ImportCfgToRegistry(file, location)) {
        result = settings.LoadFromLocation(location);
        if (result)
            *origin = SettingsOrigin::kImported;
    }
    return result;
}

void Report(const LoadResult& result, LoadResult* out) {
    if (out != nullptr)
        *out = result;
}

}  // namespace

// Always returns an object. When nothing loads, it holds freshly constructed values, because a
// failed load leaves them untouched, and origin stays kBuiltIn. Machine home folders are set in
// every case.
std::unique_ptr<Settings> LoadDefaultSettings(SettingsOrigin* origin, LoadResult* result) {
    auto settings = std::make_unique<Settings>();
    SettingsOrigin from = SettingsOrigin::kBuiltIn;
    Report(LoadMachineScope(*settings, DefaultSettingsLocation(), DefaultSettingsFile(), &from),
           result);
    settings->SetMachineHomeFolders();
    if (origin != nullptr)
        *origin = from;
    return settings;
}

std::unique_ptr<Settings> LoadSystemSettings(LoadResult* result) {
    auto settings = std::make_unique<Settings>();
    SettingsOrigin from = SettingsOrigin::kBuiltIn;
    Report(LoadMachineScope(*settings, SystemSettingsLocation(), SystemSettingsFile(), &from),
           result);
    // Marked as not default only when settings were actually read or imported.
    if (from != SettingsOrigin::kBuiltIn)
        settings->SetIsDefault(false);
    settings->SetMachineHomeFolders();
    return settings;
}

std::unique_ptr<Settings> LoadDefaultsForUser(const std::filesystem::path& profile) {
    SettingsOrigin origin = SettingsOrigin::kBuiltIn;
    auto defaults = LoadDefaultSettings(&origin);
    // Replacing the object drops the machine home folders that LoadDefaultSettings set, so
    // built-in defaults carry only the profile folder.
    if (origin == SettingsOrigin::kBuiltIn)
        defaults = std::make_unique<Settings>();
    defaults->SetProfileDirectory(profile);
    return defaults;
}

// The user's own settings give way to the defaults only when the defaults carry a higher
// UpdateVersion; settings imported just now are weighed like those in the registry.
std::unique_ptr<Settings> LoadUserSettings(const std::filesystem::path& profile,
                                           std::u16string_view location,
                                           std::optional<uid_t> as_user, LoadResult* result) {
    std::filesystem::path user_file = UserSettingsFile(profile);
    auto user = std::make_unique<Settings>();
    LoadResult own;
    own.location = location;
    bool user_imported = false;
    {
        // The key is read, and the file deleted or imported, while acting as the user. A failed
        // impersonation is reported as kNotOpened with its error, and nothing is read.
        ActAsUser acting(as_user);
        if (!acting.ok()) {
            own.outcome = LoadOutcome::kNotOpened;
            own.error = acting.error();
        } else {
            own = user->LoadFromLocation(location);
            if (own) {
                DeleteLeftover(user_file);
            } else if (!own.Unreadable() && ImportCfgToRegistry(user_file, location)) {
                own = user->LoadFromLocation(location);
                user_imported = static_cast<bool>(own);
            }
        }
    }
    const bool user_loaded = static_cast<bool>(own);
    if (user_loaded)
        user->SetIsDefault(false);

    SettingsOrigin origin = SettingsOrigin::kBuiltIn;
    LoadResult defaults_result;
    auto defaults = LoadDefaultSettings(&origin, &defaults_result);
    // What applies to the user is what was read, or what could not be read: their own
    // settings, else the defaults.
    Report(user_loaded || own.Unreadable() ? own : defaults_result, result);

    // Without user settings, the defaults win and are replaced by fresh values when none were
    // stored. With built-in defaults, or defaults imported just now while the user's were already
    // in the registry, the user wins. Otherwise the higher UpdateVersion wins and a tie goes to
    // the user: user 3 against defaults 4 picks the defaults and deletes the user's key as the
    // user.
    bool defaults_win = false;
    if (!user_loaded) {
        if (origin == SettingsOrigin::kBuiltIn)
            defaults = std::make_unique<Settings>();
        defaults_win = true;
    } else if (origin == SettingsOrigin::kBuiltIn ||
               (!user_imported && origin == SettingsOrigin::kImported)) {
        defaults_win = false;
    } else {
        defaults_win = user->GetUpdateVersion() < defaults->GetUpdateVersion();
        if (defaults_win) {
            ActAsUser acting(as_user);
            if (acting.ok())
                DeleteUserSettingsKey(location);
        }
    }
    // The object that is not chosen is destroyed here; the chosen one gets the profile folder.
    std::unique_ptr<Settings> chosen = defaults_win ? std::move(defaults) : std::move(user);
    chosen->SetProfileDirectory(profile);
    return chosen;
}

// An unknown profile gives an empty path, and no user is given, so nothing is impersonated.
std::unique_ptr<Settings> LoadCurrentUserSettings(LoadResult* result) {
    auto profile = platform::ProfileFolder(platform::ThreadEffectiveUid());
    return LoadUserSettings(profile.value_or(std::filesystem::path()),
                            CurrentUserSettingsLocation(), std::nullopt, result);
}

// Returns 0 when the location has no path, the key does not open or it has no UpdateVersion Dword.
int32_t ReadUpdateVersion(std::u16string_view location) {
    RegistryLocation parsed = ParseRegistryLocation(location);
    reg::Key key;
    uint32_t value = 0;
    if (parsed.path.empty() ||
        reg::Key::Open(parsed.root, parsed.path, reg::Access::Read, key) !=
            platform::kErrorSuccess ||
        key.GetDword(names::kUpdateVersion, value) != platform::kErrorSuccess)
        return 0;
    return static_cast<int32_t>(value);
}

// Refuses HKLM, non-registry locations and empty paths. The path is split at its last backslash
// and the leaf's tree is deleted from its parent; A\B\C opens A\B and deletes C. A missing parent
// or leaf counts as success.
bool DeleteUserSettingsKey(std::u16string_view location) {
    RegistryLocation parsed = ParseRegistryLocation(location);
    if (!Settings::IsRegistryLocation(location) || parsed.root == reg::Root::LocalMachine ||
        parsed.path.empty())
        return false;
    size_t cut = parsed.path.rfind(u'\\');
    std::u16string parent_path = cut == std::u16string::npos ? u"" : parsed.path.substr(0, cut);
    std::u16string leaf = cut == std::u16string::npos ? parsed.path : parsed.path.substr(cut + 1);
    reg::Key parent;
    platform::ErrorCode error =
        reg::Key::Open(parsed.root, parent_path, reg::Access::Write, parent);
    if (error == platform::kErrorFileNotFound)
        return true;
    if (error != platform::kErrorSuccess)
        return false;
    error = parent.DeleteTree(leaf);
    return error == platform::kErrorSuccess || error == platform::kErrorFileNotFound;
}

// Returns true when the key's ReloadSettings Dword is non-zero, after trying to reset it to 0
// through a writable handle. A failed reset still returns true, so the same request can be seen
// again.
bool ConsumeReloadRequest(std::u16string_view location) {
    if (!Settings::IsRegistryLocation(location))
        return false;
    RegistryLocation parsed = ParseRegistryLocation(location);
    reg::Key key;
    uint32_t value = 0;
    if (reg::Key::Open(parsed.root, parsed.path, reg::Access::Read, key) !=
            platform::kErrorSuccess ||
        key.GetDword(names::kReloadSettings, value) != platform::kErrorSuccess || value == 0)
        return false;
    reg::Key writable;
    if (reg::Key::Open(parsed.root, parsed.path, reg::Access::Write, writable) ==
        platform::kErrorSuccess)
        writable.SetDword(names::kReloadSettings, 0);
    return true;
}

}  // namespace settings
