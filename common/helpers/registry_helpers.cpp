/*
 * Registry helpers that take a root, a key path and a subkey, join them with JoinRegistryPath, and
 * open or create the key for a single call. Read helpers report any failure as false or nullopt.
 * The three write helpers share WriteValue, which creates the key when needed and then sets one
 * value through the given callable.
 */
#include "common/helpers/registry_helpers.h"

#include "platform/text.h"

namespace common {

using platform::ErrorCode;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::Root;

std::optional<std::u16string> JoinRegistryPath(std::u16string_view key,
                                               std::u16string_view subkey) {
    std::u16string path(key);
    // The separator is added only when both parts are present: key "Software\A" with subkey "B"
    // gives "Software\A\B", and an empty subkey leaves "Software\A" unchanged.
    if (!key.empty() && !subkey.empty()) {
        path += u'\\';
    }
    path += subkey;
    // The limit applies to the joined length: a 250-unit key with a 5-unit subkey joins to 256
    // units and is refused.
    if (path.empty() || path.size() > kMaxRegistryPath) {
        return std::nullopt;
    }
    return path;
}

ErrorCode OpenRegistryKey(Key& out, Root root, std::u16string_view key, std::u16string_view subkey,
                          Access access) {
    auto path = JoinRegistryPath(key, subkey);
    if (!path) {
        // A refused path is reported without calling the registry at all.
        return platform::kErrorInvalidParameter;
    }
    return Key::Open(root, *path, access, out);
}

ErrorCode CreateRegistryKey(Key& out, Root root, std::u16string_view key,
                            std::u16string_view subkey) {
    auto path = JoinRegistryPath(key, subkey);
    if (!path) {
        return platform::kErrorInvalidParameter;
    }
    return Key::Create(root, *path, out);
}

bool ReadRegistryDword(Root root, std::u16string_view key, std::u16string_view subkey,
                       std::u16string_view name, uint32_t* value) {
    Key opened;
    // The value goes to a local first, so *value stays untouched on any failure.
    uint32_t read = 0;
    if (OpenRegistryKey(opened, root, key, subkey, Access::Read) != platform::kErrorSuccess ||
        opened.GetDword(name, read) != platform::kErrorSuccess) {
        return false;
    }
    *value = read;
    return true;
}

std::optional<std::u16string> ReadRegistryString(Root root, std::u16string_view key,
                                                 std::u16string_view subkey,
                                                 std::u16string_view name) {
    Key opened;
    std::u16string text;
    if (OpenRegistryKey(opened, root, key, subkey, Access::Read) != platform::kErrorSuccess ||
        opened.GetString(name, text) != platform::kErrorSuccess) {
        return std::nullopt;
    }
    // Another user's hive may hold data without a terminator or with one in the middle.
    text.resize(platform::UpToNul(text).size());
    return text;
}

std::optional<std::vector<uint8_t>> ReadRegistryBinary(Root root, std::u16string_view key,
                                                       std::u16string_view subkey,
                                                       std::u16string_view name) {
    Key opened;
    std::vector<uint8_t> data;
    if (OpenRegistryKey(opened, root, key, subkey, Access::Read) != platform::kErrorSuccess ||
        opened.GetBinary(name, data) != platform::kErrorSuccess) {
        return std::nullopt;
    }
    // Binary data is returned as read, with no NUL trimming, unlike strings.
    return data;
}

namespace {

template <typename Write>
bool WriteValue(Root root, std::u16string_view key, std::u16string_view subkey, Write write) {
    Key opened;
    // Short-circuit: the writer runs only once the key has been created or opened; failure of
    // either step gives false.
    return CreateRegistryKey(opened, root, key, subkey) == platform::kErrorSuccess &&
           write(opened) == platform::kErrorSuccess;
}

}  // namespace

bool WriteRegistryDword(Root root, std::u16string_view key, std::u16string_view subkey,
                        std::u16string_view name, uint32_t value) {
    // The lambda captures name and value by reference, which is sound because WriteValue calls it
    // before this function returns.
    return WriteValue(root, key, subkey, [&](const Key& k) { return k.SetDword(name, value); });
}

bool WriteRegistryString(Root root, std::u16string_view key, std::u16string_view subkey,
                         std::u16string_view name, std::u16string_view text) {
    return WriteValue(root, key, subkey, [&](const Key& k) { return k.SetString(name, text); });
}

bool WriteRegistryBinary(Root root, std::u16string_view key, std::u16string_view subkey,
                         std::u16string_view name, const std::vector<uint8_t>& data) {
    return WriteValue(root, key, subkey, [&](const Key& k) { return k.SetBinary(name, data); });
}

}  // namespace common
