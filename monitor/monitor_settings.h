#pragma once

#include <memory>

namespace settings {
class Settings;
}

// The user's settings as the monitor keeps, reloads and saves them.
namespace monitor {

// Settings not loaded yet are loaded as the current user's; settings that came from the
// defaults are read again from the user's own location (from where they came when that
// fails); any others are reloaded from their location.
void ReloadMonitorSettings(std::unique_ptr<settings::Settings>& settings);

// Saves to the user's own location, then sets the user's "service" and "monitor" refresh events
// so that the service and the monitor reload them.
bool SaveMonitorSettings(const settings::Settings& settings);

}  // namespace monitor
