/*
 * Reads the console's on/off switches as Dword values under the machine key. A key or value that
 * is not found counts as on, only the value 1 counts as on when one is recorded, and any other
 * error counts as off.
 */
#include "common/helpers/console_switches.h"

#include "common/helpers/registry_helpers.h"
#include "platform/registry/install_path.h"

namespace common {
namespace {

using platform::registry::Access;
using platform::registry::Key;
using platform::registry::Root;

bool SwitchIsOn(std::u16string_view subkey, std::u16string_view name) {
    Key key;
    platform::ErrorCode error =
        OpenRegistryKey(key, Root::LocalMachine, platform::kSystemKeyPath, subkey, Access::Read);
    uint32_t value = 0;
    if (error == platform::kErrorSuccess)
        error = key.GetDword(name, value);
    // Not-found from either opening the key or reading the value means the switch is not recorded,
    // so it is on. A stored 2, or a read error, gives off.
    if (error == platform::kErrorFileNotFound)
        return true;
    return error == platform::kErrorSuccess && value == 1;
}

}  // namespace

bool IsConsoleEnabled() {
    return SwitchIsOn(u"ManagementConsole", u"ConsoleEnabled");
}

bool IsConsoleTabEnabled(std::u16string_view tab) {
    // An empty name is refused before the registry is touched.
    return !tab.empty() && SwitchIsOn(u"ManagementConsole\\Tabs", tab);
}

}  // namespace common
