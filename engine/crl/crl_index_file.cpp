#include "engine/crl/crl_index_file.h"

#include <sys/types.h>

#include <string_view>
#include <system_error>

#include "platform/files/file_read.h"
#include "platform/files/file_replacement.h"
#include "platform/text.h"

namespace engine {
namespace {

// Larger files are refused: an index holds one entry per CRL location.
constexpr size_t kMaxCRLIndexBytes = 16 * 1024 * 1024;
// Private to its owner, like the settings that name the locations.
constexpr mode_t kCRLIndexFileMode = 0600;
constexpr size_t kNumberBytes = 4;

// The file's values in order. A value cut off breaks the reader: it stands at the end and reads
// only zeros and empty values from then on.
class IndexReader {
  public:
    explicit IndexReader(std::string bytes) : bytes_(std::move(bytes)) {}

    bool Intact() const { return intact_; }
    bool AtEnd() const { return position_ == bytes_.size(); }

    uint32_t Number() {
        if (bytes_.size() - position_ < kNumberBytes) {
            Break();
            return 0;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + position_;
        position_ += kNumberBytes;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // A count, then that many bytes; valid while the reader lives.
    std::string_view Blob() {
        const uint32_t count = Number();
        if (!intact_)
            return {};
        if (count > bytes_.size() - position_) {
            Break();
            return {};
        }
        std::string_view blob(bytes_.data() + position_, count);
        position_ += count;
        return blob;
    }
    // A blob of UTF-16LE text, read up to its first NUL; an odd last byte is ignored.
    std::u16string Text() {
        const std::string_view bytes = Blob();
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto c = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                 static_cast<uint8_t>(bytes[i + 1]) << 8);
            if (c == 0)
                break;
            text.push_back(c);
        }
        return text;
    }

  private:
    void Break() {
        intact_ = false;
        position_ = bytes_.size();
    }

    std::string bytes_;
    size_t position_ = 0;
    bool intact_ = true;
};

class IndexWriter {
  public:
    void Number(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<char>(value >> shift));
    }
    void Blob(std::string_view bytes) {
        Number(static_cast<uint32_t>(bytes.size()));
        bytes_.append(bytes);
    }
    // The byte count with the terminator, the UTF-16LE text and a zero code unit.
    void Text(std::u16string_view text) {
        text = platform::UpToNul(text);
        Number(static_cast<uint32_t>((text.size() + 1) * 2));
        for (char16_t c : text) {
            bytes_.push_back(static_cast<char>(c));
            bytes_.push_back(static_cast<char>(c >> 8));
        }
        bytes_.append(2, '\0');
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

}  // namespace

// File layout, little-endian, strings as a byte count (terminator included) and UTF-16LE text
// with its terminator, blobs as a byte count and the bytes:
//   u32 NUM_ENTRIES
//   per entry: string KEY_NAME (URL), string FILE_NAME, u32 LAST_UPDATE,
//              blob ISSUER_NAME (8-bit text with its terminating zero),
//              u32 TIME_STAMP_LOWWORD, u32 TIME_STAMP_HIWORD
bool ReadCRLIndex(const std::filesystem::path& path, CRLIndexMap* index) {
    index->clear();
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return !error;
    auto bytes = platform::ReadSmallFile(path, kMaxCRLIndexBytes);
    if (!bytes.ok())
        return false;
    IndexReader reader(std::move(*bytes));
    const uint32_t count = reader.Number();
    for (uint32_t i = 0; i < count && reader.Intact() && !reader.AtEnd(); ++i) {
        std::u16string url = reader.Text();
        CRLIndexEntry entry;
        entry.file_name = reader.Text();
        entry.last_update = reader.Number();
        const std::string_view issuer = reader.Blob();
        entry.issuer_text.assign(issuer.substr(0, issuer.find('\0')));
        entry.time_stamp.low = reader.Number();
        entry.time_stamp.high = reader.Number();
        if (!reader.Intact())
            break;
        (*index)[std::move(url)] = std::move(entry);
    }
    return true;
}

bool WriteCRLIndex(const std::filesystem::path& path, const CRLIndexMap& index) {
    platform::FileReplacement file(path, kCRLIndexFileMode);
    if (!file.IsOpen())
        return false;
    IndexWriter writer;
    writer.Number(static_cast<uint32_t>(index.size()));
    for (const auto& [url, entry] : index) {
        writer.Text(url);
        writer.Text(entry.file_name);
        writer.Number(entry.last_update);
        std::string issuer = entry.issuer_text;
        issuer.push_back('\0');
        writer.Blob(issuer);
        writer.Number(entry.time_stamp.low);
        writer.Number(entry.time_stamp.high);
    }
    file.Write(writer.bytes());
    return file.Commit() == platform::kErrorSuccess;
}

}  // namespace engine
