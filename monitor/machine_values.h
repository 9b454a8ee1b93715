#pragma once

#include <cstdint>

// What the machine's key (HKLM "Software\Tallowmere\Quorvane") tells the monitor about its ping
// timing, below "Monitor". The console's switches are common/helpers/console_switches.h.
namespace monitor {

struct MonitorTiming {
    uint32_t service_timeout = 60;  // tries, one second apart, to find the running service
    uint32_t ping_timeout_ms = 1000;
    uint32_t ping_frequency_ms = 5000;
    uint32_t failure_threshold = 3;

    // A missing value keeps its default.
    static MonitorTiming Read();
};

}  // namespace monitor
