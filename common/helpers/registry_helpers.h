#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win_error.h"

// Registry access by root, key path, optional subkey and value name; every helper opens and
// closes its own key.
namespace common {

// Longest joined key path that the helpers accept, in UTF-16 units.
inline constexpr size_t kMaxRegistryPath = 255;

// key + "\" + subkey, either alone when the other is empty; nullopt when both are empty or the
// result is longer than kMaxRegistryPath.
std::optional<std::u16string> JoinRegistryPath(std::u16string_view key, std::u16string_view subkey);

// Windows error numbers; kErrorInvalidParameter for a path JoinRegistryPath refuses.
platform::ErrorCode OpenRegistryKey(platform::registry::Key& out, platform::registry::Root root,
                                    std::u16string_view key, std::u16string_view subkey,
                                    platform::registry::Access access);
platform::ErrorCode CreateRegistryKey(platform::registry::Key& out, platform::registry::Root root,
                                      std::u16string_view key, std::u16string_view subkey);

bool ReadRegistryDword(platform::registry::Root root, std::u16string_view key,
                       std::u16string_view subkey, std::u16string_view name, uint32_t* value);
// The text up to its first NUL, whether or not the stored data carried a terminator.
std::optional<std::u16string> ReadRegistryString(platform::registry::Root root,
                                                 std::u16string_view key,
                                                 std::u16string_view subkey,
                                                 std::u16string_view name);
std::optional<std::vector<uint8_t>> ReadRegistryBinary(platform::registry::Root root,
                                                       std::u16string_view key,
                                                       std::u16string_view subkey,
                                                       std::u16string_view name);

// Each creates the key when it is missing.
bool WriteRegistryDword(platform::registry::Root root, std::u16string_view key,
                        std::u16string_view subkey, std::u16string_view name, uint32_t value);
bool WriteRegistryString(platform::registry::Root root, std::u16string_view key,
                         std::u16string_view subkey, std::u16string_view name,
                         std::u16string_view text);
bool WriteRegistryBinary(platform::registry::Root root, std::u16string_view key,
                         std::u16string_view subkey, std::u16string_view name,
                         const std::vector<uint8_t>& data);

}  // namespace common
