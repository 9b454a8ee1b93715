#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "common/settings/settings.h"

// The console's installer export on a Debian system: a settings package that installs one
// scope's settings, or a copy of the product's own package customized with the settings, the
// features and the console's tabs. Packages are built by dpkg-deb, run with an argument list.
namespace stellcon {

// The console's tabs in the order the export passes them.
inline constexpr std::array<const char*, 7> kExportTabs = {
    "General", "Responders", "Trust", "Timing", "Notification", "Logging", "CRLCache"};

// The template in the console's working folder: the control fields of a settings package.
inline constexpr char kSettingsTemplate[] = "Stellwick Settings.ms_";

struct ExportRequest {
    bool create_transform = false;
    std::filesystem::path in_file;  // the product's package, for a customization
    std::filesystem::path out_file;
    bool export_server = false;  // the system user's settings, else the defaults
    bool export_default = true;  // a settings package for all users, else the installing user
    bool include_stellcon = true;
    bool include_test_tool = true;
    bool include_settings = true;
    bool include_installer = true;
    bool include_monitor = true;
    std::array<bool, kExportTabs.size()> tabs{};
};

struct ExportResult {
    bool ok = false;
    std::u16string reason;  // why it failed
    bool password_left_out = false;
};

// The package a settings export makes, and the scope its step imports into.
struct SettingsPackage {
    std::string name;
    std::string scope;  // "defaults", "system" or "user"
};
SettingsPackage SettingsPackageFor(const ExportRequest& request);

// Builds the package. `settings` are the scope's settings; the proxy password is never written
// into a package (it is meant for other machines), and the result says when one was left out.
// `template_file` gives a settings package its control fields.
ExportResult ExportInstaller(const ExportRequest& request, const settings::Settings& settings,
                             const std::filesystem::path& template_file);

}  // namespace stellcon
