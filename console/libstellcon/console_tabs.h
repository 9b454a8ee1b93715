#pragma once

#include <string_view>

namespace stellcon {

// The machine's switch of one console tab: the REG_DWORD named by the tab under HKLM
// "Software\Tallowmere\Quorvane\ManagementConsole\Tabs". A tab is enabled when its value is 1
// and also when the machine records none, so that a console without the installer's values is
// whole; any other value disables it.
bool IsConsoleTabEnabled(std::u16string_view tab);

}  // namespace stellcon
