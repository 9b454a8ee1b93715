#include "platform/crypt/dispatcher/machine_provider_list.h"

#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/text.h"

namespace platform::crypt {
namespace {

// GET_CERT_ENCODING_TYPE: the certificate encoding is the low word.
constexpr uint32_t kCertEncodingMask = 0xFFFF;

}  // namespace

std::u16string ProviderListKeyPath(uint32_t encoding, std::string_view function) {
    return u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\OID\\EncodingType " +
           ToU16(std::to_string(encoding & kCertEncodingMask)) + u"\\" + Utf8ToUtf16(function) +
           u"\\DEFAULT";
}

Result<std::vector<std::u16string>> MachineProviderList::Read(uint32_t encoding,
                                                              std::string_view function) {
    using R = Result<std::vector<std::u16string>>;
    registry::Key key;
    ErrorCode error =
        registry::Key::Open(registry::Root::LocalMachine, ProviderListKeyPath(encoding, function),
                            registry::Access::Read, key);
    if (error == kErrorFileNotFound)
        return std::vector<std::u16string>{};
    if (error != kErrorSuccess)
        return R::Fail(error);
    std::vector<std::u16string> names;
    error = key.GetMultiString(kProviderListValue, names);
    if (error == kErrorFileNotFound)
        return std::vector<std::u16string>{};
    if (error != kErrorSuccess)
        return R::Fail(error);
    return names;
}

ErrorCode MachineProviderList::Write(uint32_t encoding, std::string_view function,
                                     const std::vector<std::u16string>& names) {
    registry::Key key;
    ErrorCode error = registry::Key::Create(registry::Root::LocalMachine,
                                            ProviderListKeyPath(encoding, function), key);
    if (error != kErrorSuccess)
        return error;
    if (names.empty()) {
        error = key.DeleteValue(kProviderListValue);
        return error == kErrorFileNotFound ? kErrorSuccess : error;
    }
    return key.SetMultiString(kProviderListValue, names);
}

std::filesystem::path MachineProviderList::InstallFolder() {
    return InstallPath().value_or(std::filesystem::path());
}

}  // namespace platform::crypt
