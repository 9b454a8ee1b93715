#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace settings {

// A settings change is announced on manual-reset named events, one per user and watcher:
// "Global\" + user (backslashes as dots) + "-" + who + "-refresh-settings".
inline constexpr std::u16string_view kRefreshService = u"service";
inline constexpr std::u16string_view kRefreshMonitor = u"monitor";
// The user text of the service-wide event.
inline constexpr std::u16string_view kServiceWideRefreshUser = u"DefaultUser";

// None when either part is empty.
std::optional<std::u16string> MakeRefreshEventName(std::u16string_view user,
                                                   std::u16string_view who);

// Sets the event of `user` (the calling thread's user when none); false when nobody holds the
// event (it is not created) or it cannot be set.
bool SignalSettingsRefresh(std::u16string_view who,
                           std::optional<std::u16string_view> user = std::nullopt);

}  // namespace settings
