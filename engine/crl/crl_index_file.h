#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "engine/crl/file_time.h"

// "crlindex.dat" in the CRL folder: per CRL location, the file holding its current CRL, when the
// location was last checked and the time stamp of the copy that was downloaded.
namespace engine {

inline constexpr char kCRLIndexFileName[] = "crlindex.dat";

struct CRLIndexEntry {
    std::u16string file_name;  // full path; empty when the location has no CRL file
    uint32_t last_update = 0;  // seconds since 1970
    std::string issuer_text;   // as CRLIndex::IssuerText prints it
    FileTime time_stamp;       // the remote copy's, {0, 0} when unknown
    bool operator==(const CRLIndexEntry&) const = default;
};

// Location URL -> entry, in the URL's code-unit order (the order of the file).
using CRLIndexMap = std::map<std::u16string, CRLIndexEntry>;

// Reads the entries that are whole; reading stops at the end of the file. A missing file is an
// empty index. False (and `index` empty) when the file exists but cannot be read.
bool ReadCRLIndex(const std::filesystem::path& path, CRLIndexMap* index);
// Replaces the file as a whole: a crash leaves the old index or the new one, never a mix.
bool WriteCRLIndex(const std::filesystem::path& path, const CRLIndexMap& index);

}  // namespace engine
