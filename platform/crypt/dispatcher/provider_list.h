#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt/crypt_error.h"

namespace platform::crypt {

// One function's providers in order, and the folder their libraries are loaded from.
struct ProviderSet {
    std::vector<std::u16string> names;
    std::filesystem::path install_folder;
};

// Where the ordered provider lists of the default OID functions live (the machine registry in
// the product; tests may hand their own).
class ProviderListStore {
  public:
    virtual ~ProviderListStore() = default;
    // The list and the install folder together, as one read sees them.
    virtual Result<ProviderSet> Providers(uint32_t encoding, std::string_view function) {
        auto names = Read(encoding, function);
        if (!names)
            return Result<ProviderSet>::Fail(names.error());
        return ProviderSet{std::move(*names), InstallFolder()};
    }
    // The list of one function and encoding type; empty when nothing is registered.
    virtual Result<std::vector<std::u16string>> Read(uint32_t encoding,
                                                     std::string_view function) = 0;
    // Replaces the list; an empty list removes it.
    virtual ErrorCode Write(uint32_t encoding, std::string_view function,
                            const std::vector<std::u16string>& names) = 0;
    // The folder provider libraries are loaded from; empty when unknown.
    virtual std::filesystem::path InstallFolder() = 0;
};

inline constexpr size_t kMaxFunctionNameLength = 128;
inline constexpr size_t kMaxProviderNameLength = 128;
inline constexpr size_t kMaxProviders = 64;

// CryptRegisterDefaultOIDFunction: 80 when the name is listed already (ignoring case), 87 for a
// name that is not a plain file name.
ErrorCode RegisterDefaultProvider(ProviderListStore& store, uint32_t encoding,
                                  std::string_view function, uint32_t index,
                                  std::u16string_view name);
// Puts the name first in the list in one write, moving it there when an earlier install left it
// further down; installers call it again and again and the name stays listed once.
ErrorCode RegisterDefaultProviderFirst(ProviderListStore& store, uint32_t encoding,
                                       std::string_view function, std::u16string_view name);
// CryptUnregisterDefaultOIDFunction: 2 when the name is not listed.
ErrorCode UnregisterDefaultProvider(ProviderListStore& store, uint32_t encoding,
                                    std::string_view function, std::u16string_view name);

// The shared library a registered name stands for: "x.dll" is "libx.so" in the install folder,
// a name ending in ".so" is taken as it is. Names with path parts are refused: providers are
// loaded into privileged programs, so only the install folder may supply them.
Result<std::filesystem::path> ProviderLibraryPath(const std::filesystem::path& install_folder,
                                                  std::u16string_view name);

}  // namespace platform::crypt
