#pragma once

#include <filesystem>
#include <string_view>

#include "platform/win_error.h"

// What a settings package does when it is configured: its settings file becomes the settings of
// the scope it names.
namespace setup {

inline constexpr std::string_view kImportDefaults = "defaults";
inline constexpr std::string_view kImportSystem = "system";
inline constexpr std::string_view kImportUser = "user";

// "defaults": the machine's defaults, with an UpdateVersion above the stored one, so that every
// user's older settings of their own give way to them. "system": the system user's settings,
// likewise above the stored version. "user": the installing user's own settings (the user that
// sudo or pkexec names, else the caller), written as that user with the defaults' UpdateVersion,
// so that the defaults do not replace them. Each save announces itself to the service.
platform::ErrorCode ImportSettingsFile(std::string_view scope, const std::filesystem::path& file);

}  // namespace setup
