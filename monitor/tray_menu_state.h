#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace settings {
class SettingsSnapshot;
}

// The state of the tray menu's items, worked out each time the menu is about to show.
namespace monitor {

// The log items, in menu order: good, revoked, unknown, errors, debug.
inline constexpr size_t kLogItemCount = 5;
// The log class of each log item.
inline constexpr std::array<uint32_t, kLogItemCount> kLogItemClasses{4, 3, 2, 1, 0};

struct TrayMenuState {
    std::u16string toggle_text;  // "Disable System" while on, "Enable System" while off
    bool toggle_enabled = false;
    std::array<bool, kLogItemCount> log_enabled{};
};

// The logging switch of a class in the settings has bit 0 (file) set.
bool LogsToFile(const settings::SettingsSnapshot& settings, uint32_t log_class);

TrayMenuState ComputeTrayMenuState(const settings::SettingsSnapshot& settings, bool console_enabled,
                                   bool general_tab_enabled);

}  // namespace monitor
