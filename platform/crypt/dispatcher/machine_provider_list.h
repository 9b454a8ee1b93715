#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/crypt/dispatcher/provider_list.h"
#include "platform/registry/registry.h"

namespace platform::crypt {

// The provider lists where CryptoAPI keeps them, in the machine registry:
// HKLM "SYSTEM\CurrentControlSet\Control\Cryptography\OID\EncodingType <n>\<function>\DEFAULT",
// REG_MULTI_SZ value "Dll". The install folder is the registry's InstallPath.
//
// What was read is kept until the machine hive changes: each read takes the hive's change
// stamp and goes to the registry only when the stamp moved, so a registration made by any
// process is seen by the next read in every other.
class MachineProviderList : public ProviderListStore {
  public:
    Result<ProviderSet> Providers(uint32_t encoding, std::string_view function) override;
    Result<std::vector<std::u16string>> Read(uint32_t encoding, std::string_view function) override;
    ErrorCode Write(uint32_t encoding, std::string_view function,
                    const std::vector<std::u16string>& names) override;
    std::filesystem::path InstallFolder() override;

  private:
    using ListKey = std::pair<uint32_t, std::string>;

    // Under the lock: forgets what was kept when it was read under another stamp.
    void KeepOnly(const std::optional<registry::ChangeStamp>& stamp);
    Result<std::vector<std::u16string>> ReadUnder(const std::optional<registry::ChangeStamp>& stamp,
                                                  uint32_t encoding, std::string_view function);
    std::filesystem::path InstallFolderUnder(const std::optional<registry::ChangeStamp>& stamp);

    std::mutex mutex_;
    std::optional<registry::ChangeStamp> stamp_;
    std::map<ListKey, std::vector<std::u16string>> lists_;
    std::optional<std::filesystem::path> install_folder_;
};

// The key of one function's list, below HKLM.
std::u16string ProviderListKeyPath(uint32_t encoding, std::string_view function);
inline constexpr std::u16string_view kProviderListValue = u"Dll";

}  // namespace platform::crypt
