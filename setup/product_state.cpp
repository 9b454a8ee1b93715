/*
 * Translates each Product into its build-configured package name and judges presence from the
 * status word dpkg-query prints for it. The constructor reads dpkg's maintainer-script variables
 * once, so that during a postrm the package dpkg names is treated as gone once only its
 * configuration files remain.
 */
#include "setup/product_state.h"

#include <array>
#include <cstdlib>
#include <string>

#include "platform/services/command_runner.h"

namespace setup {
namespace {

constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
// What dpkg tells each maintainer script: the script's name and its package's.
constexpr const char* kScriptNameVariable = "DPKG_MAINTSCRIPT_NAME";
constexpr const char* kScriptPackageVariable = "DPKG_MAINTSCRIPT_PACKAGE";
constexpr std::string_view kPostrm = "postrm";

}  // namespace

std::string_view PackageName(Product product) {
    switch (product) {
        case Product::kDefaultSettings:
            return STWK_DEFAULTS_PACKAGE;
        case Product::kUserSettings:
            return STWK_MAIN_PACKAGE;
        case Product::kServerSettings:
            return STWK_SERVER_PACKAGE;
    }
    // A value outside the enum yields an empty name.
    return {};
}

bool IsPresentStatus(std::string_view status) {
    constexpr std::array<std::string_view, 7> kKnown{
        "installed",        "unpacked",         "half-configured", "half-installed",
        "triggers-awaited", "triggers-pending", "config-files"};
    // Matching is exact; "not-installed" and any other word count as absent.
    for (std::string_view word : kKnown) {
        if (status == word)
            return true;
    }
    return false;
}

InstalledPackages::InstalledPackages() {
    const char* name = std::getenv(kScriptNameVariable);
    const char* package = std::getenv(kScriptPackageVariable);
    // Outside a postrm, or without both variables, purging_ stays empty.
    if (name != nullptr && package != nullptr && std::string_view(name) == kPostrm)
        purging_ = package;
}

bool InstalledPackages::IsPresent(Product product) {
    platform::ProcessCommandRunner runner(/*quiet=*/true);
    std::string out;
    // An unknown package makes dpkg-query fail: absent.
    const int status = runner.Run({kDpkgQuery, "--show", "--showformat=${db:Status-Status}",
                                   std::string(PackageName(product))},
                                  &out);
    // A failed query or an unknown status word means absent.
    if (status != 0 || !IsPresentStatus(out))
        return false;
    // A package's own purge runs while dpkg still lists its configuration files.
    return !(out == "config-files" && PackageName(product) == purging_);
}

}  // namespace setup
