/*
 * Edits a function's ordered provider list through a ProviderListStore by reading the whole list,
 * changing it in memory and writing it back, after checking the function and provider names. It
 * also turns a listed name into the path of the library to load. Names are compared ignoring case
 * throughout.
 */
#include "platform/crypt/dispatcher/provider_list.h"

#include <algorithm>

#include "platform/text.h"

namespace platform::crypt {
namespace {

bool IsPlainFileName(std::u16string_view name) {
    // A leading dot refuses "." and ".." as well as hidden names; separators, colons and control
    // characters are refused below, so a name can only stand for a file directly in the install
    // folder.
    if (name.empty() || name.size() > kMaxProviderNameLength || name.front() == u'.')
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c == u'/' || c == u'\\' || c == u':' || c < 0x20;
    });
}

bool IsFunctionName(std::string_view function) {
    return !function.empty() && function.size() <= kMaxFunctionNameLength &&
           function.find_first_of("\\/") == std::string_view::npos;
}

bool EndsWithIgnoreCase(std::u16string_view text, std::u16string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

ErrorCode RegisterDefaultProvider(ProviderListStore& store, uint32_t encoding,
                                  std::string_view function, uint32_t index,
                                  std::u16string_view name) {
    if (!IsFunctionName(function) || !IsPlainFileName(name))
        return kErrorInvalidParameter;
    auto names = store.Read(encoding, function);
    if (!names)
        return names.error();
    // The duplicate test comes before the size limit, so a name already listed gets 80 even when
    // the list is full.
    for (const auto& existing : *names) {
        if (EqualsIgnoreCase(existing, name))
            return kErrorFileExists;
    }
    if (names->size() >= kMaxProviders)
        return kErrorInvalidParameter;
    // An index past the end appends: with two names listed, index 5 inserts at position 2.
    size_t at = std::min<size_t>(index, names->size());
    names->insert(names->begin() + static_cast<ptrdiff_t>(at), std::u16string(name));
    return store.Write(encoding, function, *names);
}

ErrorCode RegisterDefaultProviderFirst(ProviderListStore& store, uint32_t encoding,
                                       std::string_view function, std::u16string_view name) {
    if (!IsFunctionName(function) || !IsPlainFileName(name))
        return kErrorInvalidParameter;
    auto names = store.Read(encoding, function);
    if (!names)
        return names.error();
    // Every listed copy of the name is removed first, so a full list that already holds it can
    // still be rewritten with it first.
    std::erase_if(*names,
                  [&](const std::u16string& existing) { return EqualsIgnoreCase(existing, name); });
    if (names->size() >= kMaxProviders)
        return kErrorInvalidParameter;
    names->insert(names->begin(), std::u16string(name));
    return store.Write(encoding, function, *names);
}

ErrorCode UnregisterDefaultProvider(ProviderListStore& store, uint32_t encoding,
                                    std::string_view function, std::u16string_view name) {
    // Only emptiness is checked on the name, so a listed name that is not a plain file name can
    // still be removed. Only the first match is erased; removing the last name writes an empty
    // list, which the store takes as removal.
    if (!IsFunctionName(function) || name.empty())
        return kErrorInvalidParameter;
    auto names = store.Read(encoding, function);
    if (!names)
        return names.error();
    auto it = std::find_if(names->begin(), names->end(), [&](const std::u16string& existing) {
        return EqualsIgnoreCase(existing, name);
    });
    if (it == names->end())
        return kErrorFileNotFound;
    names->erase(it);
    return store.Write(encoding, function, *names);
}

Result<std::filesystem::path> ProviderLibraryPath(const std::filesystem::path& install_folder,
                                                  std::u16string_view name) {
    if (install_folder.empty() || !install_folder.is_absolute())
        return Result<std::filesystem::path>::Fail(kErrorPathNotFound);
    if (!IsPlainFileName(name))
        return Result<std::filesystem::path>::Fail(kErrorInvalidName);
    std::string file;
    if (EndsWithIgnoreCase(name, u".dll"))
        file = "lib" + Utf16ToUtf8(name.substr(0, name.size() - 4)) + ".so";
    else if (EndsWithIgnoreCase(name, u".so"))
        file = Utf16ToUtf8(name);
    else
        return Result<std::filesystem::path>::Fail(kErrorInvalidName);
    return install_folder / file;
}

}  // namespace platform::crypt
