#pragma once

#include <string_view>

// The machine's switches of the management console below HKLM
// "Software\Tallowmere\Quorvane\ManagementConsole": whether the console may be used at all, and
// which of its tabs may be changed. The console's support library and the monitor read them
// alike. The package seeds every switch with 1, so a switch the machine does not record counts
// as on; any other value, or a value that is not a REG_DWORD, switches it off.
namespace common {

// "ManagementConsole" value ConsoleEnabled.
bool IsConsoleEnabled();

// "ManagementConsole\Tabs" value named by the tab ("General", "Responders", "Trust", "Timing",
// "Notification", "Logging", "CRLCache"); an empty name is never a tab.
bool IsConsoleTabEnabled(std::u16string_view tab);

}  // namespace common
