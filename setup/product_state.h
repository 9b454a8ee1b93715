#pragma once

#include <string>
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

// Asks the package database. A package owns its data from its unpacking until its purge: while
// it is known in any state, a removed one whose configuration files are kept among them (a
// reinstall finds its data again). The package whose purge runs the clean-up (the one dpkg
// names to its maintainer scripts) is the one going away.
class InstalledPackages : public ProductPresence {
  public:
    InstalledPackages();
    bool IsPresent(Product product) override;

  private:
    std::string purging_;
};

// dpkg's status word of a package that is known: every state but "not-installed".
bool IsPresentStatus(std::string_view status);

}  // namespace setup
