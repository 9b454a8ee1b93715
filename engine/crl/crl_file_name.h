#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace engine {

// A name for a CRL downloaded at `now` (seconds since 1970) in the CRL folder: "<now>.crl", or
// "<now>_<k>.crl" with the first k = 0, 1, ... that names no existing file.
std::optional<std::filesystem::path> NewCRLFileName(const std::filesystem::path& folder,
                                                    int64_t now);

}  // namespace engine
