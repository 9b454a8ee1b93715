#pragma once

#include <string_view>

// The system's packages whose presence protects data from the removal clean-up. Their names are
// settings of the build (STELLWICK_*_PACKAGE in the root CMakeLists.txt).
namespace setup {

enum class Product {
    kDefaultSettings,  // owns the machine's default settings
    kUserSettings,     // owns every user's settings and folders, the monitor and the console
    kServerSettings,   // the server product: owns the system user's settings
};

std::string_view PackageName(Product product);

class ProductPresence {
  public:
    virtual ~ProductPresence() = default;
    virtual bool IsPresent(Product product) = 0;
};

// Asks the package database: a package is present while it is installed or being configured.
class InstalledPackages : public ProductPresence {
  public:
    bool IsPresent(Product product) override;
};

// dpkg's status word of a package that counts as present: "installed", or a state a package
// passes through while it is configured ("unpacked", "half-configured", "triggers-awaited",
// "triggers-pending"). Removed, half-removed or unknown packages are absent.
bool IsPresentStatus(std::string_view status);

}  // namespace setup
