#pragma once

#include <string_view>

#include "platform/registry/registry.h"
#include "platform/win_error.h"

// Removing the system's registry keys.
namespace setup {

// Deletes root\key_path\subkey with everything below it; a key that is not there is success.
platform::ErrorCode DeleteRegistryTree(platform::registry::Root root, std::u16string_view key_path,
                                       std::u16string_view subkey);
// root\key_path (\subkey) opens and holds neither subkeys nor values.
bool IsRegistryKeyEmpty(platform::registry::Root root, std::u16string_view key_path,
                        std::u16string_view subkey = {});
// Under HKEY_USERS\users_name: deletes Software\Tallowmere\Quorvane, then Software\Tallowmere
// when nothing else is left in it.
platform::ErrorCode CleanUserRegistry(std::u16string_view users_name);

}  // namespace setup
