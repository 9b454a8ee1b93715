#pragma once

#include <filesystem>

namespace engine {

// Rewrites a PEM CRL file ("-----BEGIN X509 CRL-----" within its first 80 bytes) as DER in
// place; a file without that armour is taken as DER already. False when the file cannot be
// read or decoded, or the DER cannot be written (the original is then left as it was).
bool ConvertPEMCRL(const std::filesystem::path& path);

}  // namespace engine
