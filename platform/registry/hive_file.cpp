#include "platform/identity.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace platform::registry {

std::filesystem::path HiveFile(Root root) {
    switch (root) {
        case Root::LocalMachine:
            return detail::MachineHiveLocation().file;
        case Root::CurrentUser:
            return detail::UserHiveLocation(ThreadEffectiveUid()).file;
        case Root::Users:
            break;
    }
    return {};
}

}  // namespace platform::registry
