#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings/archive.h"
#include "platform/files/file_replacement.h"

namespace settings {

// A settings file (".cfg"): no header, no names, no padding; numbers are 32-bit little-endian.
// Strings are a byte count including the two-byte terminator and UTF-16LE text; see the writer
// and reader for the compound values.

// Larger files are refused: a settings file holds a few certificates at most.
inline constexpr size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// Writes into a private file beside the target and puts it in place on Close, so that a reader
// never sees half a file and a failed save leaves the old one. The file is readable by its owner
// only (it may hold a protected proxy password).
class FileArchiveWriter final : public ArchiveWriter {
  public:
    explicit FileArchiveWriter(const std::filesystem::path& path);
    ~FileArchiveWriter() override;
    FileArchiveWriter(const FileArchiveWriter&) = delete;
    FileArchiveWriter& operator=(const FileArchiveWriter&) = delete;

    bool IsOpen() override { return file_.IsOpen(); }
    bool Open() override { return file_.IsOpen(); }
    bool Close() override;
    bool Clear() override;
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
    void PutNumber(uint32_t value);
    void PutText(std::u16string_view text);
    void PutBytes(const uint8_t* data, size_t count);

    platform::FileReplacement file_;
    std::vector<uint8_t> bytes_;
};

// Reads a whole settings file at once. Anything that does not fit the layout (a value cut off, a
// count larger than the bytes that remain, bytes left over after the last value) marks the
// reader incomplete, and the caller refuses the file.
class FileArchiveReader final : public ArchiveReader {
  public:
    explicit FileArchiveReader(const std::filesystem::path& path);
    // Settings-file bytes already in memory.
    explicit FileArchiveReader(std::vector<uint8_t> bytes);

    bool IsOpen() override { return open_; }
    platform::ErrorCode OpenError() override { return open_error_; }
    void Close() override { open_ = false; }
    bool Complete() override { return complete_ && position_ == bytes_.size(); }
    // For files read value by value to their end: nothing was cut off so far / nothing is left.
    bool Intact() const { return complete_; }
    bool AtEnd() const { return position_ == bytes_.size(); }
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
    bool TakeNumber(uint32_t* value);
    bool TakeBytes(std::vector<uint8_t>* out);
    std::u16string TakeText();
    // Reads a count of items that each take at least `min_item_bytes`; 0 and incomplete when the
    // rest of the file cannot hold them.
    uint32_t TakeBoundedCount(size_t min_item_bytes);
    size_t Remaining() const { return bytes_.size() - position_; }

    bool open_ = false;
    platform::ErrorCode open_error_ = platform::kErrorSuccess;
    bool complete_ = true;
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace settings
