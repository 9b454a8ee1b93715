#include "monitor/monitor_settings.h"

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"

namespace monitor {

void ReloadMonitorSettings(std::unique_ptr<Settings>& settings) {
    if (!settings) {
        settings = LoadCurrentUserSettings();
        return;
    }
    if (settings->IsDefault()) {
        const std::u16string origin = settings->GetLocation();
        if (!settings->LoadFromLocation(CurrentUserSettingsLocation()))
            settings->LoadFromLocation(origin);
        return;
    }
    settings->Reload();
}

bool SaveMonitorSettings(const Settings& settings) {
    if (!settings.SaveToLocation(CurrentUserSettingsLocation()))
        return false;
    SignalSettingsRefresh(kRefreshService);
    SignalSettingsRefresh(kRefreshMonitor);
    return true;
}

}  // namespace monitor
