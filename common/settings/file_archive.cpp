#include "common/settings/file_archive.h"

#include <sys/types.h>

#include <algorithm>

#include "platform/files/file_read.h"
#include "platform/text.h"

namespace settings {

namespace {

constexpr size_t kNumberBytes = 4;
// A string or blob is at least its count; an identity five counts; a mapping an identity and a
// responder count; a CRL entry two strings and two numbers.
constexpr size_t kMinBlobBytes = kNumberBytes;
constexpr size_t kMinIdentityBytes = 5 * kNumberBytes;
constexpr size_t kMinMappingBytes = kMinIdentityBytes + kNumberBytes;
constexpr size_t kMinCRLEntryBytes = 4 * kNumberBytes;

// The text up to its first NUL, so that every text read is terminated where a C reader would
// stop; an odd last byte is ignored.
std::u16string BytesToText(const std::vector<uint8_t>& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

}  // namespace

// Private to its owner: the file may hold a protected proxy password.
constexpr mode_t kSettingsFileMode = 0600;

FileArchiveWriter::FileArchiveWriter(const std::filesystem::path& path)
    : file_(path, kSettingsFileMode) {}

FileArchiveWriter::~FileArchiveWriter() = default;

bool FileArchiveWriter::Close() {
    if (!file_.IsOpen())
        return false;
    file_.Write(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    return file_.Commit() == platform::kErrorSuccess;
}

bool FileArchiveWriter::Clear() {
    bytes_.clear();
    return file_.IsOpen();
}

void FileArchiveWriter::PutNumber(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void FileArchiveWriter::PutBytes(const uint8_t* data, size_t count) {
    PutNumber(static_cast<uint32_t>(count));
    bytes_.insert(bytes_.end(), data, data + count);
}

// n = bytes including the terminator, then UTF-16LE text and a zero code unit.
void FileArchiveWriter::PutText(std::u16string_view text) {
    text = platform::UpToNul(text);
    PutNumber(static_cast<uint32_t>((text.size() + 1) * 2));
    for (char16_t c : text) {
        bytes_.push_back(static_cast<uint8_t>(c));
        bytes_.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes_.push_back(0);
    bytes_.push_back(0);
}

void FileArchiveWriter::WriteBool(std::u16string_view, bool value) {
    PutNumber(value ? 1 : 0);
}
void FileArchiveWriter::WriteVersion(std::u16string_view, int32_t value) {
    PutNumber(static_cast<uint32_t>(value));
}
void FileArchiveWriter::WriteCount(std::u16string_view, uint32_t count) {
    PutNumber(count);
}
void FileArchiveWriter::WriteDword(std::u16string_view, uint32_t value) {
    PutNumber(value);
}
void FileArchiveWriter::WriteLong(std::u16string_view, int32_t value) {
    PutNumber(static_cast<uint32_t>(value));
}
void FileArchiveWriter::WriteString(std::u16string_view, std::u16string_view text) {
    PutText(text);
}
void FileArchiveWriter::WriteBlob(std::u16string_view, const std::vector<uint8_t>& bytes) {
    PutBytes(bytes.data(), bytes.size());
}

// Five fields in the order store, display name, issuer, serial, public key; an absent field is
// the number 0 alone.
void FileArchiveWriter::WriteIdentity(std::u16string_view, const CertIdentity& identity) {
    for (const std::u16string* field : {&identity.store_name, &identity.display_name,
                                        &identity.issuer, &identity.serial, &identity.public_key}) {
        if (field->empty())
            PutNumber(0);
        else
            PutText(*field);
    }
}

void FileArchiveWriter::WriteCertificateList(std::u16string_view,
                                             const std::vector<CertBlob>& list) {
    PutNumber(static_cast<uint32_t>(list.size()));
    for (const CertBlob& cert : list)
        PutBytes(cert.data(), cert.size());
}

// Count of issuers; per issuer its identity, a responder count and the URLs in order.
void FileArchiveWriter::WriteMappingList(std::u16string_view name, const IRMappingList& mappings) {
    PutNumber(static_cast<uint32_t>(mappings.size()));
    for (const auto& [issuer, urls] : mappings) {
        WriteIdentity(name, issuer);
        PutNumber(static_cast<uint32_t>(urls.size()));
        for (const std::u16string& url : urls)
            PutText(url);
    }
}

void FileArchiveWriter::WriteCertificateStore(std::u16string_view name, const IRCertStore& store) {
    WriteCertificateList(name, store.Certificates());
}

// Count; per entry in URL order: URL, Period, LastUpdate, CurrentFile.
void FileArchiveWriter::WriteCRLEntryList(std::u16string_view, const CRLCacheEntryMap& entries) {
    PutNumber(static_cast<uint32_t>(entries.size()));
    for (const auto& [url, entry] : entries) {
        PutText(url);
        PutNumber(entry.Period);
        PutNumber(entry.LastUpdate);
        PutText(entry.CurrentFile);
    }
}

FileArchiveReader::FileArchiveReader(const std::filesystem::path& path) {
    auto bytes = platform::ReadSmallFile(path, kMaxSettingsFileBytes);
    open_ = bytes.ok();
    if (open_)
        bytes_.assign(bytes->begin(), bytes->end());
    else
        open_error_ = bytes.error();
}

FileArchiveReader::FileArchiveReader(std::vector<uint8_t> bytes)
    : open_(bytes.size() <= kMaxSettingsFileBytes), bytes_(std::move(bytes)) {
    if (!open_) {
        bytes_.clear();
        open_error_ = platform::kErrorInvalidData;
    }
}

// number: four bytes little-endian.
bool FileArchiveReader::TakeNumber(uint32_t* value) {
    if (Remaining() < kNumberBytes) {
        complete_ = false;
        position_ = bytes_.size();
        return false;
    }
    const uint8_t* p = bytes_.data() + position_;
    *value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    position_ += kNumberBytes;
    return true;
}

// blob: a number n, then n bytes.
bool FileArchiveReader::TakeBytes(std::vector<uint8_t>* out) {
    uint32_t count = 0;
    if (!TakeNumber(&count))
        return false;
    if (count > Remaining()) {
        complete_ = false;
        position_ = bytes_.size();
        return false;
    }
    out->assign(bytes_.begin() + static_cast<ptrdiff_t>(position_),
                bytes_.begin() + static_cast<ptrdiff_t>(position_ + count));
    position_ += count;
    return true;
}

// string: a blob of UTF-16LE text with its terminator (a missing one is supplied).
std::u16string FileArchiveReader::TakeText() {
    std::vector<uint8_t> bytes;
    if (!TakeBytes(&bytes))
        return {};
    return BytesToText(bytes);
}

uint32_t FileArchiveReader::TakeBoundedCount(size_t min_item_bytes) {
    uint32_t count = 0;
    if (!TakeNumber(&count))
        return 0;
    if (count > Remaining() / min_item_bytes) {
        complete_ = false;
        position_ = bytes_.size();
        return 0;
    }
    return count;
}

bool FileArchiveReader::ReadBool(std::u16string_view) {
    uint32_t value = 0;
    return TakeNumber(&value) && value != 0;
}

int32_t FileArchiveReader::ReadVersion(std::u16string_view) {
    uint32_t value = 0;
    return TakeNumber(&value) ? static_cast<int32_t>(value) : -1;
}

uint32_t FileArchiveReader::ReadCount(std::u16string_view) {
    uint32_t value = 0;
    return TakeNumber(&value) ? value : 0;
}

uint32_t FileArchiveReader::ReadDword(std::u16string_view) {
    uint32_t value = 0;
    return TakeNumber(&value) ? value : 0;
}

int32_t FileArchiveReader::ReadLong(std::u16string_view) {
    uint32_t value = 0;
    return TakeNumber(&value) ? static_cast<int32_t>(value) : -1;
}

std::u16string FileArchiveReader::ReadString(std::u16string_view) {
    return TakeText();
}

std::vector<uint8_t> FileArchiveReader::ReadBlob(std::u16string_view) {
    std::vector<uint8_t> bytes;
    TakeBytes(&bytes);
    return bytes;
}

// identity: five strings (store, display name, issuer, serial, public key); count 0 = absent.
CertIdentity FileArchiveReader::ReadIdentity(std::u16string_view) {
    CertIdentity identity;
    for (std::u16string* field : {&identity.store_name, &identity.display_name, &identity.issuer,
                                  &identity.serial, &identity.public_key})
        *field = TakeText();
    return identity;
}

// certificate list: a count c, then c blobs. Byte-equal repeats and empty blobs are dropped,
// since the list holds each certificate once.
void FileArchiveReader::ReadCertificateList(std::u16string_view, std::vector<CertBlob>& list) {
    uint32_t count = TakeBoundedCount(kMinBlobBytes);
    for (uint32_t i = 0; i < count && complete_; ++i) {
        CertBlob cert;
        if (!TakeBytes(&cert) || cert.empty())
            continue;
        if (std::find(list.begin(), list.end(), cert) == list.end())
            list.push_back(std::move(cert));
    }
}

// mapping list: a count of issuers; per issuer an identity, a count r, then r strings. An issuer
// without responders is not kept; a URL is kept once.
void FileArchiveReader::ReadMappingList(std::u16string_view name, IRMappingList& mappings) {
    uint32_t issuers = TakeBoundedCount(kMinMappingBytes);
    for (uint32_t i = 0; i < issuers && complete_; ++i) {
        CertIdentity issuer = ReadIdentity(name);
        uint32_t responders = TakeBoundedCount(kMinBlobBytes);
        for (uint32_t r = 0; r < responders && complete_; ++r) {
            std::u16string url = TakeText();
            if (url.empty())
                continue;
            auto& urls = mappings[issuer];
            if (std::find(urls.begin(), urls.end(), url) == urls.end())
                urls.push_back(std::move(url));
        }
    }
}

// certificate store: a count, then that many blobs; blobs that are not certificates are skipped.
void FileArchiveReader::ReadCertificateStore(std::u16string_view, IRCertStore& store) {
    uint32_t count = TakeBoundedCount(kMinBlobBytes);
    for (uint32_t i = 0; i < count && complete_; ++i) {
        CertBlob cert;
        if (TakeBytes(&cert))
            store.Add(cert);
    }
}

// CRL entry list: a count; per entry URL string, Period, LastUpdate, CurrentFile string. A
// repeated URL keeps its first entry.
void FileArchiveReader::ReadCRLEntryList(std::u16string_view, CRLCacheEntryMap& entries) {
    uint32_t count = TakeBoundedCount(kMinCRLEntryBytes);
    for (uint32_t i = 0; i < count && complete_; ++i) {
        std::u16string url = TakeText();
        CRLCacheEntry entry;
        uint32_t number = 0;
        if (TakeNumber(&number))
            entry.Period = number;
        if (TakeNumber(&number))
            entry.LastUpdate = number;
        entry.CurrentFile = TakeText();
        if (complete_ && !url.empty())
            entries.emplace(std::move(url), std::move(entry));
    }
}

}  // namespace settings
