/*
 * Finds an unused file name for a CRL downloaded at a given second, numbering the names taken
 * within that second.
 */
#include "engine/crl/crl_file_name.h"

#include <string>
#include <system_error>

namespace engine {
namespace {

// More CRLs than this downloaded within one second means something else is wrong.
constexpr int kMaxSameSecondNames = 1000;

bool Exists(const std::filesystem::path& path) {
    std::error_code ec;
    // The link itself is tested, so a dangling link counts as taken; an error other than absence
    // also counts as taken.
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::filesystem::path> NewCRLFileName(const std::filesystem::path& folder,
                                                    int64_t now) {
    const std::string stem = std::to_string(now);
    std::filesystem::path name = folder / (stem + ".crl");
    // With now = 42 the names tried are "42.crl", "42_0.crl", "42_1.crl" and so on; once
    // "42_999.crl" also exists the search gives up with none.
    for (int k = 0; Exists(name); ++k) {
        if (k == kMaxSameSecondNames)
            return std::nullopt;
        name = folder / (stem + "_" + std::to_string(k) + ".crl");
    }
    return name;
}

}  // namespace engine
