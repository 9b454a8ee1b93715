/*
 * Builds the names of the per-user refresh events and sets one to announce a settings change.
 * SignalSettingsRefresh first settles which account owns the event, then only opens an event that
 * already exists, so it reports false when no watcher has created one.
 */
#include "common/settings/settings_refresh.h"

#include "platform/identity.h"
#include "platform/objects/named_objects.h"

namespace settings {

std::optional<std::u16string> MakeRefreshEventName(std::u16string_view user,
                                                   std::u16string_view who) {
    if (user.empty() || who.empty())
        return std::nullopt;
    std::u16string name = u"Global\\";
    // For example, user "A\B" and who "monitor" give "Global\A.B-monitor-refresh-settings".
    for (char16_t c : user)
        name.push_back(c == u'\\' ? u'.' : c);
    name += u"-";
    name += who;
    name += u"-refresh-settings";
    return name;
}

bool SignalSettingsRefresh(std::u16string_view who, std::optional<std::u16string_view> user) {
    std::u16string current;
    uid_t owner = platform::ThreadEffectiveUid();
    // With no user given, the caller's own name is used and the owner stays the caller's uid.
    if (!user) {
        current = platform::UserName(owner);
        user = current;
    } else if (*user == kServiceWideRefreshUser || *user == platform::kSystemUserName) {
        owner = platform::kSystemUid;
    } else if (auto account = platform::AccountByUserName(*user)) {
        owner = account->uid;
    } else {
        // An unknown user name has no owner to open the event under.
        return false;
    }
    auto name = MakeRefreshEventName(*user, who);
    if (!name)
        return false;
    // A user's events are in that user's namespace, the machine-wide one in the service's.
    platform::ErrorCode error = platform::kErrorSuccess;
    auto event = platform::NamedEvent::Open(*name, owner, &error);
    return event != nullptr && event->Set();
}

}  // namespace settings
