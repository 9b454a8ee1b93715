/*
 * Maps a registry root to the file that backs it: the machine hive's own file, or the hive of the
 * thread's effective user.
 */
#include "platform/identity.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace platform::registry {

std::filesystem::path HiveFile(Root root) {
    switch (root) {
        case Root::LocalMachine:
            return detail::MachineHiveFile();
        case Root::CurrentUser: {
            const uid_t uid = ThreadEffectiveUid();
            // Empty when that user has no passwd entry.
            return detail::UserHiveLocation(uid, uid).file;
        }
        case Root::Users:
            break;
    }
    // Users names no single file, so it gets an empty path.
    return {};
}

}  // namespace platform::registry
