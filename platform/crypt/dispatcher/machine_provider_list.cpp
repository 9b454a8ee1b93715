/*
 * Reads and writes the ordered provider lists of CryptoAPI default OID functions in the machine
 * registry, and keeps what it read for as long as the machine hive's change stamp stays the same.
 * Each public read takes the stamp first and hands it to ReadUnder or InstallFolderUnder. Those
 * call KeepOnly under the mutex to drop whatever was kept under another stamp, read the registry
 * with the mutex released, and keep only successful results taken under a known stamp.
 */
#include "platform/crypt/dispatcher/machine_provider_list.h"

#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/text.h"

namespace platform::crypt {
namespace {

// GET_CERT_ENCODING_TYPE: the certificate encoding is the low word.
constexpr uint32_t kCertEncodingMask = 0xFFFF;

}  // namespace

// Only the low word of the encoding picks the key: 0x00010001 gives "EncodingType 1", the same key
// as 1.
std::u16string ProviderListKeyPath(uint32_t encoding, std::string_view function) {
    return u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\OID\\EncodingType " +
           ToU16(std::to_string(encoding & kCertEncodingMask)) + u"\\" + Utf8ToUtf16(function) +
           u"\\DEFAULT";
}

namespace {

Result<std::vector<std::u16string>> ReadProviderList(uint32_t encoding, std::string_view function) {
    using R = Result<std::vector<std::u16string>>;
    registry::Key key;
    ErrorCode error =
        registry::Key::Open(registry::Root::LocalMachine, ProviderListKeyPath(encoding, function),
                            registry::Access::Read, key);
    // A missing key means nothing is registered, so it gives an empty list, not an error; a
    // missing value below is handled the same way.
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

}  // namespace

void MachineProviderList::KeepOnly(const std::optional<registry::ChangeStamp>& stamp) {
    // Kept entries survive only when both stamps are known and equal; a missing stamp on either
    // side clears everything.
    if (stamp_ && stamp && *stamp_ == *stamp)
        return;
    stamp_ = stamp;
    lists_.clear();
    install_folder_.reset();
}

// Each read takes the stamp before it goes to the registry: a change that lands in between is
// read now and moves the stamp again, so it is never kept under a stamp that came after it.
Result<ProviderSet> MachineProviderList::Providers(uint32_t encoding, std::string_view function) {
    // One stamp covers both the list and the folder, so the pair handed back belongs to the same
    // hive state.
    const auto stamp = registry::HiveChangeStamp(registry::Root::LocalMachine);
    auto names = ReadUnder(stamp, encoding, function);
    if (!names)
        return Result<ProviderSet>::Fail(names.error());
    return ProviderSet{std::move(*names), InstallFolderUnder(stamp)};
}

Result<std::vector<std::u16string>> MachineProviderList::Read(uint32_t encoding,
                                                              std::string_view function) {
    return ReadUnder(registry::HiveChangeStamp(registry::Root::LocalMachine), encoding, function);
}

std::filesystem::path MachineProviderList::InstallFolder() {
    return InstallFolderUnder(registry::HiveChangeStamp(registry::Root::LocalMachine));
}

Result<std::vector<std::u16string>> MachineProviderList::ReadUnder(
    const std::optional<registry::ChangeStamp>& stamp, uint32_t encoding,
    std::string_view function) {
    ListKey key{encoding & kCertEncodingMask, std::string(function)};
    {
        std::lock_guard lock(mutex_);
        KeepOnly(stamp);
        auto kept = lists_.find(key);
        if (stamp && kept != lists_.end())
            return kept->second;
    }
    auto names = ReadProviderList(encoding, function);
    std::lock_guard lock(mutex_);
    // KeepOnly runs again because another thread may have moved stamp_ while the lock was free.
    // Failed reads are returned but never kept, so the next call tries the registry again.
    KeepOnly(stamp);
    if (stamp && names)
        lists_[std::move(key)] = *names;
    return names;
}

std::filesystem::path MachineProviderList::InstallFolderUnder(
    const std::optional<registry::ChangeStamp>& stamp) {
    {
        std::lock_guard lock(mutex_);
        KeepOnly(stamp);
        if (stamp && install_folder_)
            return *install_folder_;
    }
    // A missing InstallPath becomes an empty path, and that empty folder is kept under the stamp
    // like any other.
    std::filesystem::path folder = InstallPath().value_or(std::filesystem::path());
    std::lock_guard lock(mutex_);
    KeepOnly(stamp);
    if (stamp)
        install_folder_ = folder;
    return folder;
}

ErrorCode MachineProviderList::Write(uint32_t encoding, std::string_view function,
                                     const std::vector<std::u16string>& names) {
    registry::Key key;
    ErrorCode error = registry::Key::Create(registry::Root::LocalMachine,
                                            ProviderListKeyPath(encoding, function), key);
    if (error != kErrorSuccess)
        return error;
    // An empty list deletes the value, and an absent value counts as success, so clearing twice is
    // no error. Kept lists are not touched here; reads see the change once the hive stamp moves.
    if (names.empty()) {
        error = key.DeleteValue(kProviderListValue);
        return error == kErrorFileNotFound ? kErrorSuccess : error;
    }
    return key.SetMultiString(kProviderListValue, names);
}

}  // namespace platform::crypt
