/*
 * Loads, reloads and saves the user's settings for the monitor; saving writes to the current
 * user's location and then signals the refresh events.
 */
#include "monitor/monitor_settings.h"

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"

namespace monitor {

void ReloadMonitorSettings(std::unique_ptr<settings::Settings>& settings) {
    if (!settings) {
        settings = settings::LoadCurrentUserSettings();
        return;
    }
    if (settings->IsDefault()) {
        const std::u16string origin = settings->GetLocation();
        // When the user's location fails, loading from the earlier location restores what the
        // settings held; that second result is ignored.
        if (!settings->LoadFromLocation(settings::CurrentUserSettingsLocation()))
            settings->LoadFromLocation(origin);
        return;
    }
    settings->Reload();
}

bool SaveMonitorSettings(const settings::Settings& settings) {
    if (!settings.SaveToLocation(settings::CurrentUserSettingsLocation()))
        return false;
    // The events are set only after a successful save, so neither side reloads a file that was not
    // written.
    settings::SignalSettingsRefresh(settings::kRefreshService);
    settings::SignalSettingsRefresh(settings::kRefreshMonitor);
    return true;
}

}  // namespace monitor
