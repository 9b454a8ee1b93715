/*
 * Reads one tab's switch from the machine registry. An empty tab name is disabled, and an
 * unreadable or absent value counts as enabled.
 */
#include "console/libstellcon/console_tabs.h"

#include "common/helpers/registry_helpers.h"
#include "platform/registry/install_path.h"

namespace stellcon {

bool IsConsoleTabEnabled(std::u16string_view tab) {
    uint32_t value = 0;
    if (tab.empty())
        return false;
    if (!common::ReadRegistryDword(platform::registry::Root::LocalMachine, platform::kSystemKeyPath,
                                   u"ManagementConsole\\Tabs", tab, &value))
        return true;
    return value == 1;
}

}  // namespace stellcon
