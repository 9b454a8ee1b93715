#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/settings/settings_snapshot.h"
#include "common/settings/settings_stamp.h"

namespace provider {

// How many callers' settings a process keeps (each user the process's threads act as, in each
// scope); beyond it the least recently used go.
inline constexpr size_t kMaxKeptCallers = 64;

// The settings that apply to a call, kept between calls: a call loads them again only when
// something they were loaded from changed (a hive written by any process, a settings file
// that arrived to be imported, a new profile folder) or a home folder made by the load is
// gone, so every change is seen by the very next call. Each user the calling threads act as
// has settings of their own; nothing loaded for one is handed to another.
class CallerSettings {
  public:
    // The system user's settings, or those of the account the calling thread acts as. With
    // `profile`, the profile folder that the user's settings were checked against on the way
    // (empty when none was looked up), so that the caller need not look the account up again.
    std::shared_ptr<const settings::SettingsSnapshot> Get(bool system_user,
                                                          std::filesystem::path* profile = nullptr);

  private:
    struct Kept {
        settings::SettingsStamp stamp;
        std::vector<std::filesystem::path> home_folders;
        std::shared_ptr<const settings::SettingsSnapshot> settings;
        uint64_t last_use = 0;
    };
    using CallerKey = std::pair<bool, uid_t>;

    void Keep(const CallerKey& caller, Kept kept);

    std::mutex mutex_;
    std::map<CallerKey, Kept> kept_;
    uint64_t clock_ = 0;
};

}  // namespace provider
