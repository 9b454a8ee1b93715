/*
 * Works out the tray menu's item state from one settings snapshot and two flags the caller
 * supplies.
 */
#include "monitor/tray_menu_state.h"

#include "common/settings/settings_log.h"
#include "monitor/message_ids.h"
#include "monitor/monitor_texts.h"

namespace monitor {

bool LogsToFile(const settings::SettingsSnapshot& settings, uint32_t log_class) {
    // Only the file bit of the class's logging switch is tested; other bits are ignored.
    return (settings::LoggingSwitchOf(settings, log_class) & stelltext::kLogToFile) != 0;
}

TrayMenuState ComputeTrayMenuState(const settings::SettingsSnapshot& settings, bool console_enabled,
                                   bool general_tab_enabled) {
    TrayMenuState state;
    // The label follows GetEnableAgent: the disable text while the agent is on, the enable text
    // while it is off.
    state.toggle_text = settings.GetEnableAgent() ? TextOr(msg::kDisableSystem, u"Disable Client")
                                                  : TextOr(msg::kEnableSystem, u"Enable Client");
    // The toggle is usable only when both the console and the general tab are enabled.
    state.toggle_enabled = console_enabled && general_tab_enabled;
    for (size_t i = 0; i < kLogItemCount; ++i)
        state.log_enabled[i] = LogsToFile(settings, kLogItemClasses[i]);
    return state;
}

}  // namespace monitor
