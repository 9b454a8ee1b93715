#include "service/machine_hive_check.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "messages/stelltext.h"
#include "platform/eventlog/event_log.h"
#include "platform/registry/hive_repair.h"
#include "platform/services/service_notifier.h"
#include "platform/text.h"
#include "service/message_ids.h"
#include "service/service_log.h"

namespace service {
namespace {

int32_t Count(uint64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

void CheckMachineHive() {
    const platform::registry::MachineHiveRepair repair = platform::registry::RepairMachineHive();
    if (repair.damage == platform::registry::HiveDamage::kNone)
        return;
    const std::u16string hive = platform::Utf8ToUtf16(repair.hive.string());
    const std::u16string finding = platform::Utf8ToUtf16(repair.finding);
    const bool repaired = repair.error == platform::kErrorSuccess;
    const uint32_t id = repaired ? msg::kMachineHiveRepaired : msg::kMachineHiveNotRepaired;
    const std::u16string why = platform::Utf8ToUtf16(platform::ErrorText(repair.error));
    const std::u16string kept = platform::Utf8ToUtf16(repair.kept.string());
    const std::u16string text =
        repaired ? stelltext::FormatMessage(id, hive, finding, kept, Count(repair.keys_saved),
                                            Count(repair.values_saved))
                 : stelltext::FormatMessage(id, hive, finding, why);
    std::fprintf(stderr, "stellsvc: %s\n", platform::Utf16ToUtf8(text).c_str());
    std::fflush(stderr);
    platform::NotifyStatus(text);
    // The event source is registered in the hive: the load of the logging library found none,
    // and a repaired hive has none until it is registered again. Without one the event goes to
    // the event log directly.
    if (InitializeLogging() != 0) {
        if (repaired)
            LogToEventLog(MessageClass::Error, id, hive, finding, kept, Count(repair.keys_saved),
                          Count(repair.values_saved));
        else
            LogToEventLog(MessageClass::Error, id, hive, finding, why);
    } else {
        platform::ReportEvent(platform::EventType::Error,
                              stelltext::EventIdOfClass(static_cast<uint32_t>(MessageClass::Error)),
                              text);
    }
}

}  // namespace service
