#include "messages/class_log.h"

#include "messages/log_file.h"
#include "messages/logging_state.h"

namespace stelltext {
namespace {

// The event type of an id's severity: error 1, warning 2, information 4, success 0.
uint16_t EventTypeOf(MessageId id) {
    switch (SeverityOf(id)) {
        case Severity::Error:
            return 1;
        case Severity::Warning:
            return 2;
        case Severity::Informational:
            return 4;
        case Severity::Success:
            break;
    }
    return 0;
}

}  // namespace

uint32_t LogMessageText(uint32_t message_class, MessageId id, std::u16string_view folder,
                        uint32_t max_log_size_kb, uint32_t logging_switch,
                        std::span<const MessageArg> args) {
    if (logging_switch == 0)
        return 0;
    const LoggingLock lock;
    if (!lock.held())
        return 0;
    const std::u16string text = FormatMessageText(id, args, InsertUse::ForLog);
    if (logging_switch & kLogToFile)
        WriteLogEntry(message_class, text, folder, max_log_size_kb);
    if (logging_switch & kLogToEventLog)
        ReportClassEvent(message_class, EventTypeOf(id), text);
    CallDebugCallback(message_class, text);
    return 1;
}

}  // namespace stelltext
