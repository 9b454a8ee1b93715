#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace common {

struct MachineHiveRescue {
    // The hive is sound now: nothing was wrong, or it was mended.
    bool ok = true;
    // What was found and done, or why it could not be done, as the event log has it; empty
    // when nothing was found. Each finding is logged once, when it is dealt with.
    std::u16string text;
};

// The machine hive's check at the service's start, and for any program run as root that meets
// a damaged hive (the packages' scripts): a damaged or missing hive is restored from its last
// good copy, or else made again from what can still be read of it, the damaged file kept aside.
// After a repair, the provider's registration and InstallPath, when missing, are made again
// from the installed package in `install_folder` (the folder that holds the provider's
// library); nothing is made when it holds none or is empty, as it should be for a removal.
// Only root can.
MachineHiveRescue RescueMachineHive(const std::filesystem::path& install_folder);

}  // namespace common
