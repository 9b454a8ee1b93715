/*
 * Deletes the system's registry keys: DeleteRegistryTree opens the parent for writing and deletes
 * the subtree, IsRegistryKeyEmpty opens for reading and lists, and CleanUserRegistry combines the
 * two under one user's hive.
 */
#include "setup/registry_cleanup.h"

#include <string>
#include <vector>

#include "common/helpers/registry_helpers.h"
#include "setup/system_keys.h"

namespace setup {

using platform::ErrorCode;
namespace reg = platform::registry;

ErrorCode DeleteRegistryTree(reg::Root root, std::u16string_view key_path,
                             std::u16string_view subkey) {
    reg::Key key;
    ErrorCode error = common::OpenRegistryKey(key, root, key_path, u"", reg::Access::Write);
    if (error == platform::kErrorSuccess)
        error = key.DeleteTree(subkey);
    // kErrorFileNotFound from either the open or the delete counts as success.
    return error == platform::kErrorFileNotFound ? platform::kErrorSuccess : error;
}

bool IsRegistryKeyEmpty(reg::Root root, std::u16string_view key_path, std::u16string_view subkey) {
    reg::Key key;
    std::vector<std::u16string> subkeys;
    std::vector<reg::ValueEntry> values;
    // A key that fails to open or to enumerate counts as not empty, so callers keep it.
    return common::OpenRegistryKey(key, root, key_path, subkey, reg::Access::Read) ==
               platform::kErrorSuccess &&
           key.EnumSubkeys(subkeys) == platform::kErrorSuccess && subkeys.empty() &&
           key.EnumValues(values) == platform::kErrorSuccess && values.empty();
}

ErrorCode CleanUserRegistry(std::u16string_view users_name) {
    const std::u16string maker = std::u16string(users_name) + u"\\" + std::u16string(kMakerKey);
    ErrorCode error = DeleteRegistryTree(reg::Root::Users, maker, kProductKeyName);
    // The maker key goes only after the product key was deleted and nothing else remains under it.
    if (error == platform::kErrorSuccess && IsRegistryKeyEmpty(reg::Root::Users, maker))
        error = DeleteRegistryTree(reg::Root::Users, std::u16string(users_name) + u"\\Software",
                                   kMakerKeyName);
    return error;
}

}  // namespace setup
