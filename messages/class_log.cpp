#include "messages/class_log.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "messages/log_file.h"
#include "messages/logging_state.h"
#include "messages/message_ids.h"
#include "platform/text.h"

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

// Tells the event log that entries are being lost, at most once an interval per process: a
// full disk must not turn every check into an event as well.
void ReportLostEntries(std::u16string_view folder, const std::string& why) {
    using Clock = std::chrono::steady_clock;
    static std::mutex guard;
    static std::optional<Clock::time_point> last;
    {
        std::lock_guard lock(guard);
        const Clock::time_point now = Clock::now();
        if (last && now - *last < kLostEntriesReportInterval)
            return;
        last = now;
    }
    const std::u16string folder_text(folder);
    const std::u16string why_text = platform::Utf8ToUtf16(why);
    const std::array<MessageArg, 2> args{MessageArg(folder_text), MessageArg(why_text)};
    ReportClassEvent(static_cast<uint32_t>(MessageClass::Error), EventTypeOf(msg::kLogEntriesLost),
                     FormatMessageText(msg::kLogEntriesLost, args, InsertUse::ForLog));
}

}  // namespace

uint32_t LogMessageText(uint32_t message_class, MessageId id, std::u16string_view folder,
                        uint32_t max_log_size_kb, uint32_t logging_switch,
                        std::span<const MessageArg> args) {
    if (logging_switch == 0 || !LoggingStarted())
        return 0;
    const std::u16string text = FormatMessageText(id, args, InsertUse::ForLog);
    auto report = [&] {
        if (logging_switch & kLogToEventLog)
            ReportClassEvent(message_class, EventTypeOf(id), text);
        CallDebugCallback(message_class, text);
    };
    if (!(logging_switch & kLogToFile)) {
        report();
        return 1;
    }
    // The event and the callback follow the file entry while its file is still locked, so that
    // every process sees a class's entries in one order.
    std::string why;
    switch (WriteLogEntry(message_class, text, folder, max_log_size_kb, report, &why)) {
        case LogWrite::kWritten:
            return 1;
        case LogWrite::kNotWritten:
        case LogWrite::kFailed:
            report();
            ReportLostEntries(folder, why);
            return 1;
        case LogWrite::kBusy:
            break;
    }
    return 0;
}

}  // namespace stelltext
