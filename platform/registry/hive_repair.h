#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win_error.h"

// The machine hive's check at the service's start. A damaged hive is never replaced without
// keeping it: it stays beside the new one under a name of its own, and the new one holds every
// key and value that could still be read from it.
namespace platform::registry {

enum class HiveDamage {
    kNone,     // sound, missing (made on first use), or in use and not to be judged now
    kEmpty,    // cut to nothing
    kCorrupt,  // not readable as a database, or failing its check
};

struct MachineHiveRepair {
    HiveDamage damage = HiveDamage::kNone;
    std::string finding;  // what was found wrong, for the report
    std::filesystem::path hive;
    std::filesystem::path kept;  // the damaged file; empty when it could not be kept
    uint64_t keys_saved = 0;     // the root key not counted
    uint64_t values_saved = 0;
    ErrorCode error = kErrorSuccess;  // why the damaged hive is still in place
};

// Checks the machine hive and repairs it when it is damaged. Only root can.
MachineHiveRepair RepairMachineHive();

}  // namespace platform::registry
