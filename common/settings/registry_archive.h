#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings/archive.h"
#include "platform/registry/registry.h"

namespace settings {

// A settings key. The location's first four characters pick the root ("HKLM" the machine,
// "HKUS" HKEY_USERS, anything else the current user) and the key path starts at its sixth.
// Numbers are REG_DWORD, texts REG_SZ, blobs REG_BINARY under the value's name; the lists and
// the signing certificate live in subkeys of their own.
struct RegistryLocation {
    platform::registry::Root root = platform::registry::Root::CurrentUser;
    std::u16string path;
};
RegistryLocation ParseRegistryLocation(std::u16string_view location);

// A save is one registry transaction from Clear to Close: readers see the old key or the new
// one, never a mix.
class RegistryArchiveWriter final : public ArchiveWriter {
  public:
    explicit RegistryArchiveWriter(std::u16string_view location);
    ~RegistryArchiveWriter() override;

    bool IsOpen() override;
    bool Open() override;
    bool Close() override;
    bool Clear() override;
    platform::ErrorCode WriteError() const override { return write_error_; }
    void WriteBool(std::u16string_view name, bool value) override;
    void WriteVersion(std::u16string_view name, int32_t value) override;
    void WriteCount(std::u16string_view name, uint32_t count) override;
    void WriteDword(std::u16string_view name, uint32_t value) override;
    void WriteLong(std::u16string_view name, int32_t value) override;
    void WriteString(std::u16string_view name, std::u16string_view text) override;
    void WriteBlob(std::u16string_view name, const std::vector<uint8_t>& bytes) override;
    void WriteIdentity(std::u16string_view name, const CertIdentity& identity) override;
    void WriteCertificateList(std::u16string_view name, const std::vector<CertBlob>& list) override;
    void WriteMappingList(std::u16string_view name, const IRMappingList& mappings) override;
    void WriteCertificateStore(std::u16string_view name, const IRCertStore& store) override;
    void WriteCRLEntryList(std::u16string_view name, const CRLCacheEntryMap& entries) override;

  private:
    RegistryLocation location_;
    platform::registry::Key key_;
    std::unique_ptr<platform::registry::Transaction> transaction_;
    platform::ErrorCode write_error_ = platform::kErrorSuccess;
    // Keeps a failure's cause for WriteError; true for success.
    bool Took(platform::ErrorCode error) {
        write_error_ = error;
        return error == platform::kErrorSuccess;
    }
};

class RegistryArchiveReader final : public ArchiveReader {
  public:
    explicit RegistryArchiveReader(std::u16string_view location);

    bool IsOpen() override;
    platform::ErrorCode OpenError() override { return open_error_; }
    void Close() override {}
    bool Complete() override { return true; }
    bool ReadBool(std::u16string_view name) override;
    int32_t ReadVersion(std::u16string_view name) override;
    uint32_t ReadCount(std::u16string_view name) override;
    uint32_t ReadDword(std::u16string_view name) override;
    int32_t ReadLong(std::u16string_view name) override;
    std::u16string ReadString(std::u16string_view name) override;
    std::vector<uint8_t> ReadBlob(std::u16string_view name) override;
    CertIdentity ReadIdentity(std::u16string_view name) override;
    void ReadCertificateList(std::u16string_view name, std::vector<CertBlob>& list) override;
    void ReadMappingList(std::u16string_view name, IRMappingList& mappings) override;
    void ReadCertificateStore(std::u16string_view name, IRCertStore& store) override;
    void ReadCRLEntryList(std::u16string_view name, CRLCacheEntryMap& entries) override;

  private:
    std::optional<uint32_t> Dword(std::u16string_view name);

    RegistryLocation location_;
    platform::registry::Key key_;
    platform::ErrorCode open_error_ = platform::kErrorFileNotFound;
};

}  // namespace settings
