// Writes the service's systemd unit for a package, from the same text the service installs.
#include <cstdio>

#include "platform/services/unit_file.h"
#include "service/installer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_unit EXECUTABLE OUTPUT\n", stderr);
        return 2;
    }
    platform::ServiceConfig config;
    config.display_name = service::kServiceDisplayName;
    config.description = service::kServiceDescription;
    config.executable = argv[1];
    return platform::WriteFileAtomically(argv[2], platform::UnitFileText(config), 0644) ? 0 : 1;
}
