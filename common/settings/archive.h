#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cert_identity.h"
#include "common/settings/settings_lists.h"
#include "platform/win_error.h"

namespace settings {

// Where a settings object (and the CRL index) is written to and read from: a settings file or a
// registry key. The object decides the order of the values, the archive how each is stored.
// Every value operation takes the value's name first; a file ignores the names.
class ArchiveWriter {
  public:
    virtual ~ArchiveWriter() = default;
    virtual bool IsOpen() = 0;
    virtual bool Open() = 0;
    // Why Open, Clear or Close failed, as far as the archive knows.
    virtual platform::ErrorCode WriteError() const { return platform::kErrorWriteFault; }
    // Makes what was written permanent; false when that failed.
    virtual bool Close() = 0;
    virtual bool Clear() = 0;
    virtual void WriteBool(std::u16string_view name, bool value) = 0;
    virtual void WriteVersion(std::u16string_view name, int32_t value) = 0;
    virtual void WriteCount(std::u16string_view name, uint32_t count) = 0;
    virtual void WriteDword(std::u16string_view name, uint32_t value) = 0;
    virtual void WriteLong(std::u16string_view name, int32_t value) = 0;
    virtual void WriteString(std::u16string_view name, std::u16string_view text) = 0;
    virtual void WriteBlob(std::u16string_view name, const std::vector<uint8_t>& bytes) = 0;
    virtual void WriteIdentity(std::u16string_view name, const CertIdentity& identity) = 0;
    virtual void WriteCertificateList(std::u16string_view name,
                                      const std::vector<CertBlob>& list) = 0;
    virtual void WriteMappingList(std::u16string_view name, const IRMappingList& mappings) = 0;
    virtual void WriteCertificateStore(std::u16string_view name, const IRCertStore& store) = 0;
    virtual void WriteCRLEntryList(std::u16string_view name, const CRLCacheEntryMap& entries) = 0;
};

// Absent values read as: Bool false, Version and Long -1, Count and Dword 0, String empty, Blob
// empty, Identity empty. A registry key may lack any value; a file may not, so a file reader
// marks itself incomplete when the data runs short or is malformed.
class ArchiveReader {
  public:
    virtual ~ArchiveReader() = default;
    virtual bool IsOpen() = 0;
    // Why IsOpen is false: kErrorFileNotFound (or kErrorPathNotFound) when nothing is there.
    virtual platform::ErrorCode OpenError() = 0;
    virtual void Close() = 0;
    // False once a read found the data short or malformed, or trailing data remains.
    virtual bool Complete() = 0;
    virtual bool ReadBool(std::u16string_view name) = 0;
    virtual int32_t ReadVersion(std::u16string_view name) = 0;
    virtual uint32_t ReadCount(std::u16string_view name) = 0;
    virtual uint32_t ReadDword(std::u16string_view name) = 0;
    virtual int32_t ReadLong(std::u16string_view name) = 0;
    virtual std::u16string ReadString(std::u16string_view name) = 0;
    virtual std::vector<uint8_t> ReadBlob(std::u16string_view name) = 0;
    virtual CertIdentity ReadIdentity(std::u16string_view name) = 0;
    virtual void ReadCertificateList(std::u16string_view name, std::vector<CertBlob>& list) = 0;
    virtual void ReadMappingList(std::u16string_view name, IRMappingList& mappings) = 0;
    virtual void ReadCertificateStore(std::u16string_view name, IRCertStore& store) = 0;
    virtual void ReadCRLEntryList(std::u16string_view name, CRLCacheEntryMap& entries) = 0;
};

}  // namespace settings
