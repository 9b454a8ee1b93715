#include "setup/product_state.h"

#include <array>
#include <string>

#include "platform/services/command_runner.h"

namespace setup {
namespace {

constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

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
    return {};
}

bool IsPresentStatus(std::string_view status) {
    constexpr std::array<std::string_view, 5> kPresent{"installed", "unpacked", "half-configured",
                                                       "triggers-awaited", "triggers-pending"};
    for (std::string_view word : kPresent) {
        if (status == word)
            return true;
    }
    return false;
}

bool InstalledPackages::IsPresent(Product product) {
    platform::ProcessCommandRunner runner(/*quiet=*/true);
    std::string out;
    // An unknown package makes dpkg-query fail: absent.
    const int status = runner.Run({kDpkgQuery, "--show", "--showformat=${db:Status-Status}",
                                   std::string(PackageName(product))},
                                  &out);
    return status == 0 && IsPresentStatus(out);
}

}  // namespace setup
