#include "engine/crl/crl_index_file.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/settings/file_archive.h"

namespace engine {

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
    settings::FileArchiveReader reader(path);
    if (!reader.IsOpen())
        return false;
    const uint32_t count = reader.ReadCount(u"NUM_ENTRIES");
    for (uint32_t i = 0; i < count && reader.Intact() && !reader.AtEnd(); ++i) {
        std::u16string url = reader.ReadString(u"KEY_NAME");
        CRLIndexEntry entry;
        entry.file_name = reader.ReadString(u"FILE_NAME");
        entry.last_update = reader.ReadDword(u"LAST_UPDATE");
        const std::vector<uint8_t> issuer = reader.ReadBlob(u"ISSUER_NAME");
        entry.issuer_text.assign(issuer.begin(), std::find(issuer.begin(), issuer.end(), 0));
        entry.time_stamp.low = reader.ReadDword(u"TIME_STAMP_LOWWORD");
        entry.time_stamp.high = reader.ReadDword(u"TIME_STAMP_HIWORD");
        if (!reader.Intact())
            break;
        (*index)[std::move(url)] = std::move(entry);
    }
    return true;
}

bool WriteCRLIndex(const std::filesystem::path& path, const CRLIndexMap& index) {
    settings::FileArchiveWriter writer(path);
    if (!writer.Open())
        return false;
    writer.WriteCount(u"NUM_ENTRIES", static_cast<uint32_t>(index.size()));
    for (const auto& [url, entry] : index) {
        writer.WriteString(u"KEY_NAME", url);
        writer.WriteString(u"FILE_NAME", entry.file_name);
        writer.WriteDword(u"LAST_UPDATE", entry.last_update);
        std::vector<uint8_t> issuer(entry.issuer_text.begin(), entry.issuer_text.end());
        issuer.push_back(0);
        writer.WriteBlob(u"ISSUER_NAME", issuer);
        writer.WriteDword(u"TIME_STAMP_LOWWORD", entry.time_stamp.low);
        writer.WriteDword(u"TIME_STAMP_HIWORD", entry.time_stamp.high);
    }
    return writer.Close();
}

}  // namespace engine
