/*
 * Reads the install path from the machine hive's system key, giving nullopt when the key cannot be
 * opened for reading or the string value cannot be read or is empty.
 */
#include "platform/registry/install_path.h"

#include <string>

#include "platform/registry/registry.h"
#include "platform/text.h"

namespace platform {

std::optional<std::filesystem::path> InstallPath() {
    registry::Key key;
    if (registry::Key::Open(registry::Root::LocalMachine, kSystemKeyPath, registry::Access::Read,
                            key) != kErrorSuccess)
        return std::nullopt;
    std::u16string text;
    if (key.GetString(kInstallPathValue, text) != kErrorSuccess || text.empty())
        return std::nullopt;
    return std::filesystem::path(Utf16ToUtf8(text));
}

}  // namespace platform
