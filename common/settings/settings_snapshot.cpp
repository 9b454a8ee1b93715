/*
 * Implements the SettingsSnapshot members that do more than return a field. The constructor moves
 * its values and paths in, and the folder and responder lookups choose or derive results from
 * those stored values.
 */
#include "common/settings/settings_snapshot.h"

#include <utility>

namespace settings {

SettingsSnapshot::SettingsSnapshot(SettingsValues values, std::u16string location,
                                   std::u16string home_log_dir, std::u16string home_crl_dir,
                                   bool is_default)
    : values_(std::move(values)),
      location_(std::move(location)),
      home_log_dir_(std::move(home_log_dir)),
      home_crl_dir_(std::move(home_crl_dir)),
      is_default_(is_default) {}

// Passing null for out only asks whether a signing certificate is set.
bool SettingsSnapshot::GetSigningCert(CertIdentity* out) const {
    if (!values_.SigningCert)
        return false;
    if (out != nullptr)
        *out = *values_.SigningCert;
    return true;
}

// Returns a reference into this snapshot, valid only while the snapshot lives.
const std::u16string& SettingsSnapshot::LogDirectory() const {
    return values_.UseUserHomeForLogging ? home_log_dir_ : values_.LoggingDir;
}

const std::u16string& SettingsSnapshot::CRLDirectory() const {
    return values_.UseUserHomeForCRLs ? home_crl_dir_ : values_.CRLCacheDir;
}

// Both lookups hand the IRMappings list to the settings_lists helpers.
std::vector<CertIdentity> SettingsSnapshot::GetMappedIssuers() const {
    return MappedIssuers(values_.IRMappings);
}

std::vector<std::u16string> SettingsSnapshot::GetResponders(const CertIdentity& issuer) const {
    return RespondersOf(values_.IRMappings, issuer);
}

}  // namespace settings
