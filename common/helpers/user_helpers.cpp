/*
 * Thin wrappers over platform identity and registry calls, each evaluated anew per call against
 * the calling thread's effective uid or the machine key.
 */
#include "common/helpers/user_helpers.h"

#include "common/helpers/registry_helpers.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"

namespace common {

std::u16string GetCurrentUserName() {
    return platform::UserName(platform::ThreadEffectiveUid());
}

bool IsSystemUser(std::u16string_view name) {
    return name == platform::kSystemUserName;
}

bool IsUserAdministrator() {
    return platform::IsAdministrator(platform::ThreadEffectiveUid());
}

bool IsDravEInstalled() {
    uint32_t installed = 0;
    // A missing key, a missing or unreadable value, and a stored 0 all read as not installed.
    return ReadRegistryDword(platform::registry::Root::LocalMachine, platform::kSystemKeyPath, u"",
                             kDravEInstalledValue, &installed) &&
           installed != 0;
}

std::optional<std::filesystem::path> GetInstallPath() {
    return platform::InstallPath();
}

}  // namespace common
