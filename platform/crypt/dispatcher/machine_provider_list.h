#pragma once

#include "platform/crypt/dispatcher/provider_list.h"

namespace platform::crypt {

// The provider lists where CryptoAPI keeps them, in the machine registry:
// HKLM "SYSTEM\CurrentControlSet\Control\Cryptography\OID\EncodingType <n>\<function>\DEFAULT",
// REG_MULTI_SZ value "Dll". The install folder is the registry's InstallPath.
class MachineProviderList : public ProviderListStore {
  public:
    Result<std::vector<std::u16string>> Read(uint32_t encoding, std::string_view function) override;
    ErrorCode Write(uint32_t encoding, std::string_view function,
                    const std::vector<std::u16string>& names) override;
    std::filesystem::path InstallFolder() override;
};

// The key of one function's list, below HKLM.
std::u16string ProviderListKeyPath(uint32_t encoding, std::string_view function);
inline constexpr std::u16string_view kProviderListValue = u"Dll";

}  // namespace platform::crypt
