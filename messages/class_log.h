#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "messages/message_class.h"
#include "messages/message_text.h"
#include "messages/stelltext_api.h"

// Logging by class: every class has its own log file and event id; the caller's switch says
// whether a message goes to the file, to the event log, or to both.
namespace stelltext {

// Entries that cannot be written are reported in the event log at most this often.
inline constexpr std::chrono::hours kLostEntriesReportInterval{1};

// Bits of the logging switch.
inline constexpr uint32_t kLogToFile = 0x1;
inline constexpr uint32_t kLogToEventLog = 0x2;

// Any class value outside the list is taken as debug.
STELLTEXT_API std::u16string_view LogFileName(uint32_t message_class);
STELLTEXT_API uint32_t EventIdOfClass(uint32_t message_class);

// Formats the id and logs it as the switch says. A file entry is written while its file's lock
// is held (waited on for at most 10 ms). Non-zero when logged; 0 for switch 0, before logging is
// set up, and for a message dropped because its log file was locked by another writer.
STELLTEXT_API uint32_t LogMessageText(uint32_t message_class, MessageId id,
                                      std::u16string_view folder, uint32_t max_log_size_kb,
                                      uint32_t logging_switch, std::span<const MessageArg> args);

template <class... Args>
uint32_t Log(MessageClass message_class, MessageId id, std::u16string_view folder,
             uint32_t max_log_size_kb, uint32_t logging_switch, const Args&... args) {
    const std::array<MessageArg, sizeof...(Args)> list{MessageArg(args)...};
    return LogMessageText(static_cast<uint32_t>(message_class), id, folder, max_log_size_kb,
                          logging_switch, list);
}

}  // namespace stelltext
