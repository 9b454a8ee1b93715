/*
 * Derives a named mutex for each settings location and acquires it to serialize the writers of
 * that location. A registry or file location is first made canonical, so that different spellings
 * of one key or file give the same name. It is then given an owning user whose object namespace
 * holds the mutex: the system for machine locations, otherwise the key's user or the owner of the
 * nearest existing folder on the way to the file. Acquire waits without limit on the caller's own
 * locks and for a bounded time on other users' locks; the destructor releases the mutex.
 */
#include "common/settings/settings_write_lock.h"

#include <filesystem>

#include "common/settings/proxy_password.h"
#include "common/settings/registry_archive.h"
#include "common/settings/settings.h"
#include "platform/files/file_status.h"
#include "platform/identity.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"

namespace settings {

namespace reg = platform::registry;

namespace {

constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr std::u16string_view kLockSuffix = u"-settings-writelock";
constexpr std::u16string_view kUserSidPrefix = u"S-1-22-1-";

// Backslashes become dots so the location can be embedded in one object name, e.g.
// "HKLM\SOFTWARE\X" becomes "HKLM.SOFTWARE.X".
std::u16string Dotted(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c == u'\\')
            c = u'.';
    return out;
}

// The user of an HKEY_USERS name: an attached hive's name, a SID text, or a login.
std::optional<uid_t> UserOfUsersName(std::u16string_view name) {
    // Tried in order: attached hive name, system SID, the prefix followed by a decimal uid, user
    // name, then login.
    if (auto uid = reg::ResolveUsersName(name))
        return uid;
    if (name == platform::kSystemSid)
        return platform::kSystemUid;
    if (name.starts_with(kUserSidPrefix)) {
        std::string digits = platform::Utf16ToUtf8(name.substr(kUserSidPrefix.size()));
        // Only plain digits are accepted, and the uid must belong to an existing account.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        auto account = platform::AccountByUid(static_cast<uid_t>(std::stoul(digits)));
        return account ? std::optional<uid_t>(account->uid) : std::nullopt;
    }
    if (auto account = platform::AccountByUserName(name))
        return account->uid;
    if (auto account = platform::AccountByLogin(platform::Utf16ToUtf8(name)))
        return account->uid;
    return std::nullopt;
}

// The system uid puts the mutex in the service scope; every other uid puts it in that user's
// scope.
SettingsWriteLockTarget ForUser(uid_t uid, std::u16string_view canonical) {
    SettingsWriteLockTarget target;
    target.name = std::u16string(kGlobalPrefix) + Dotted(canonical) + std::u16string(kLockSuffix);
    target.scope =
        uid == platform::kSystemUid ? platform::ObjectScope::Service : platform::ObjectScope::User;
    target.user = uid;
    return target;
}

std::optional<SettingsWriteLockTarget> RegistryTarget(std::u16string_view location) {
    RegistryLocation parsed = ParseRegistryLocation(location);
    if (parsed.path.empty())
        return std::nullopt;
    // Upper-casing the path makes keys that differ only in case share one lock.
    std::u16string path = platform::AsciiUpper(parsed.path);
    switch (parsed.root) {
        case reg::Root::LocalMachine:
            return ForUser(platform::kSystemUid, u"HKLM\\" + path);
        case reg::Root::CurrentUser: {
            uid_t uid = platform::ThreadEffectiveUid();
            // HKCU is rewritten as HKUS plus the caller's SID, so writers through HKCU and through
            // HKUS take the same lock.
            return ForUser(uid, u"HKUS\\" + platform::SidText(uid) + u"\\" + path);
        }
        case reg::Root::Users: {
            size_t cut = parsed.path.find(u'\\');
            auto uid = UserOfUsersName(std::u16string_view(parsed.path).substr(0, cut));
            if (!uid)
                return std::nullopt;
            // The rest of the key comes from the upper-cased path; the cut index carries over
            // because ASCII upper-casing keeps the length.
            std::u16string rest = cut == std::u16string::npos ? u"" : path.substr(cut);
            return ForUser(*uid, u"HKUS\\" + platform::SidText(*uid) + rest);
        }
    }
    return std::nullopt;
}

// A file's lock belongs to root below the common application-data folder, else to the owner of
// the nearest folder that exists on the way to it.
std::optional<SettingsWriteLockTarget> FileTarget(std::u16string_view location) {
    std::filesystem::path path(platform::Utf16ToUtf8(location));
    // Relative paths are resolved against the current directory and normalized, so two spellings
    // of one file give one name.
    if (!path.is_absolute())
        path = std::filesystem::current_path() / path;
    path = path.lexically_normal();
    std::u16string canonical = platform::Utf8ToUtf16(path.string());
    if (IsMachineLocation(canonical))
        return ForUser(platform::kSystemUid, canonical);
    // Walks up toward the root and stops once parent_path no longer changes, so the loop always
    // ends.
    for (std::filesystem::path folder = path.parent_path();; folder = folder.parent_path()) {
        if (const auto status = platform::StatusAtName(folder))
            return ForUser(status->owner, canonical);
        if (folder == folder.parent_path())
            return std::nullopt;
    }
}

}  // namespace

std::optional<SettingsWriteLockTarget> MakeSettingsWriteLockTarget(std::u16string_view location) {
    // Text after an embedded NUL is ignored; an empty location has no lock.
    location = platform::UpToNul(location);
    if (location.empty())
        return std::nullopt;
    return Settings::IsRegistryLocation(location) ? RegistryTarget(location) : FileTarget(location);
}

std::unique_ptr<SettingsWriteLock> SettingsWriteLock::Acquire(std::u16string_view location) {
    auto target = MakeSettingsWriteLockTarget(location);
    if (!target)
        return nullptr;
    uid_t caller = platform::ThreadEffectiveUid();
    // A caller that is not the system cannot take a service-scope lock; it gets a lock object
    // holding no mutex, so the destructor releases nothing.
    if (target->scope == platform::ObjectScope::Service && caller != platform::kSystemUid)
        return std::unique_ptr<SettingsWriteLock>(new SettingsWriteLock(nullptr));
    platform::ErrorCode error = platform::kErrorSuccess;
    auto mutex =
        platform::NamedMutex::Create(target->name, false, target->scope, target->user, &error);
    if (!mutex)
        return nullptr;
    uint32_t wait =
        mutex->Wait(target->user == caller ? platform::kInfinite : kOtherUsersLockWaitMs);
    // An abandoned mutex is still owned by this thread after the wait, so it counts as acquired; a
    // timeout or failure gives null.
    if (wait != platform::kWaitObject0 && wait != platform::kWaitAbandoned)
        return nullptr;
    return std::unique_ptr<SettingsWriteLock>(new SettingsWriteLock(std::move(mutex)));
}

SettingsWriteLock::~SettingsWriteLock() {
    // Only a lock that actually holds a mutex releases it.
    if (mutex_)
        mutex_->Release();
}

}  // namespace settings
