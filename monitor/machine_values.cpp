/*
 * Reads the monitor's ping timing from DWORD values under the machine key's "Monitor" subkey, and
 * each field keeps its struct default when its read fails.
 */
#include "monitor/machine_values.h"

#include "common/helpers/registry_helpers.h"
#include "common/settings/settings_locations.h"
#include "platform/registry/install_path.h"

namespace monitor {
namespace {

using platform::registry::Root;

uint32_t ReadMonitorValue(std::u16string_view name, uint32_t fallback) {
    // Seeded with the fallback, and the fallback is returned again when the read fails, so
    // whatever the read leaves in value on failure is never used.
    uint32_t value = fallback;
    return common::ReadRegistryDword(Root::LocalMachine, platform::kSystemKeyPath, u"Monitor", name,
                                     &value)
               ? value
               : fallback;
}

}  // namespace

MonitorTiming MonitorTiming::Read() {
    // A default-constructed copy supplies each fallback, so the defaults are kept only in the
    // header's initializers.
    const MonitorTiming defaults;
    MonitorTiming timing;
    timing.service_timeout = ReadMonitorValue(u"ServiceTimeout", defaults.service_timeout);
    timing.ping_timeout_ms = ReadMonitorValue(u"PingTimeout", defaults.ping_timeout_ms);
    timing.ping_frequency_ms = ReadMonitorValue(u"PingFrequency", defaults.ping_frequency_ms);
    timing.failure_threshold =
        ReadMonitorValue(u"PingFailureThreshold", defaults.failure_threshold);
    return timing;
}

}  // namespace monitor
