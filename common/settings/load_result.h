#pragma once

#include <cstdint>
#include <string>

#include "platform/win_error.h"

namespace settings {

// What loading a settings location found. "Nothing stored" lets the defaults apply; every other
// failure means that settings are stored there which were not read, and which a save would
// overwrite.
enum class LoadOutcome {
    kLoaded,
    kNothingStored,  // no key or file, or a key that holds no more than an UpdateVersion
    kNewerVersion,   // written by a newer version: its SettingsVersion is above the one read here
    kDamaged,        // stored, but not in a form of any settings version
    kDamagedHive,    // the registry hive that holds the key cannot be read
    kNotOpened,      // stored, but it could not be opened (no access, its lock not had, ...)
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::kNothingStored;
    std::u16string location;  // where it was looked for, when it was not loaded
    int32_t version = 0;      // kNewerVersion: the stored SettingsVersion
    platform::ErrorCode error = platform::kErrorSuccess;  // kNotOpened: why

    explicit operator bool() const { return outcome == LoadOutcome::kLoaded; }
    // Settings are stored there that were not read.
    bool Unreadable() const {
        return outcome != LoadOutcome::kLoaded && outcome != LoadOutcome::kNothingStored;
    }
};

}  // namespace settings
