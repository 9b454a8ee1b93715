#include "platform/registry/user_hives.h"

#include <algorithm>
#include <mutex>

#include "platform/identity.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "platform/text.h"

namespace platform::registry {

namespace {

struct Attachment {
    std::u16string name;
    uid_t uid = 0;
    int references = 0;
};

std::mutex g_mutex;
std::vector<Attachment>& Attachments() {
    static std::vector<Attachment> attachments;
    return attachments;
}

bool ValidName(std::u16string_view name) {
    return !name.empty() && name.size() <= kMaxKeyNameLength &&
           name.find(u'\\') == std::u16string_view::npos &&
           name.find(u'\0') == std::u16string_view::npos;
}

// Counts one more attachment of the user under the name when one is there: kErrorSuccess; a
// conflicting one: kErrorSharingViolation; none: kErrorFileNotFound. Under the lock.
ErrorCode AddReference(std::vector<Attachment>& attachments, std::u16string_view name, uid_t uid) {
    for (auto& a : attachments) {
        if (a.uid == uid && EqualsIgnoreCase(a.name, name)) {
            ++a.references;
            return kErrorSuccess;
        }
        if (a.uid == uid || EqualsIgnoreCase(a.name, name))
            return kErrorSharingViolation;
    }
    return kErrorFileNotFound;
}

}  // namespace

ErrorCode AttachUserHive(std::u16string_view name, uid_t uid) {
    if (!ValidName(name))
        return kErrorInvalidParameter;
    {
        std::lock_guard lock(g_mutex);
        ErrorCode err = AddReference(Attachments(), name, uid);
        if (err != kErrorFileNotFound)
            return err;
    }
    // The hive must open for the caller now, so that a later open does not fail in its stead.
    // Opened without the lock: the user owns the file and can keep it busy, which may hold up
    // only those who read it.
    const uid_t caller = ThreadEffectiveUid();
    const detail::HiveLocation where = detail::UserHiveLocation(uid, caller);
    std::shared_ptr<detail::Hive> hive;
    ErrorCode err = detail::Hive::Get(where, /*create=*/false, hive);
    // Root may attach a hive that is not there yet: it reads as empty until the first write
    // makes it.
    if (err == kErrorFileNotFound && caller == kSystemUid && !where.file.empty())
        err = kErrorSuccess;
    if (err != kErrorSuccess)
        return err;
    std::lock_guard lock(g_mutex);
    auto& attachments = Attachments();
    err = AddReference(attachments, name, uid);
    if (err != kErrorFileNotFound)
        return err;
    attachments.push_back({std::u16string(name), uid, 1});
    return kErrorSuccess;
}

ErrorCode DetachUserHive(std::u16string_view name) {
    std::lock_guard lock(g_mutex);
    auto& attachments = Attachments();
    auto it = std::find_if(attachments.begin(), attachments.end(),
                           [&](const Attachment& a) { return EqualsIgnoreCase(a.name, name); });
    if (it == attachments.end())
        return kErrorFileNotFound;
    if (--it->references == 0)
        attachments.erase(it);
    return kErrorSuccess;
}

std::optional<uid_t> ResolveUsersName(std::u16string_view name) {
    const uid_t self = ThreadEffectiveUid();
    if (EqualsIgnoreCase(name, SidText(self)))
        return self;
    std::lock_guard lock(g_mutex);
    for (const auto& a : Attachments()) {
        if (EqualsIgnoreCase(a.name, name))
            return a.uid;
    }
    return std::nullopt;
}

std::vector<std::u16string> UsersNames() {
    std::vector<std::u16string> names;
    names.push_back(SidText(ThreadEffectiveUid()));
    {
        std::lock_guard lock(g_mutex);
        for (const auto& a : Attachments()) {
            if (!EqualsIgnoreCase(a.name, names.front()))
                names.push_back(a.name);
        }
    }
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return CompareIgnoreCase(a, b) < 0;
    });
    return names;
}

}  // namespace platform::registry
