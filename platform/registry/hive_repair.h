#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win_error.h"

// The machine hive's check at the service's start. A damaged hive is never replaced without
// keeping it: it stays beside the new one under a name of its own. The new one is the last good
// copy when that is whole, else holds every key and value that could still be read from the
// damaged one.
namespace platform::registry {

enum class HiveDamage {
    kNone,     // sound, missing with nothing to restore (made on first use), or in use and not
               // to be judged now
    kMissing,  // gone, while its last good copy is there
    kEmpty,    // cut to nothing
    kCorrupt,  // not readable as a database, or failing its check
};

struct MachineHiveRepair {
    HiveDamage damage = HiveDamage::kNone;
    std::string finding;  // what was found wrong, for the report
    std::filesystem::path hive;
    std::filesystem::path kept;       // the damaged file; empty when none was kept
    std::filesystem::path good_copy;  // what the hive was restored from; empty when salvaged
    uint64_t keys_saved = 0;          // in the new hive, the root key not counted
    uint64_t values_saved = 0;
    ErrorCode error = kErrorSuccess;  // why the damaged hive is still in place
};

// Checks the machine hive and repairs it when it is damaged or missing; a sound hive's good
// copy is written again when it does not hold what the hive holds. Only root can.
MachineHiveRepair RepairMachineHive();

}  // namespace platform::registry
