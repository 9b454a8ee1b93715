#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The system's event log: one syslog datagram per event to <root>/dev/log.
//
// Datagram: "<PRI>Tallowmere Stellwick[pid]: event 0xXXXXXXXX: text" with the facility LOG_USER
// (events belong to the application log, not to a daemon's) and the severity of the event type.
// The text is UTF-8 without its trailing line ends.
namespace platform {

enum class EventType : uint16_t { Success = 0, Error = 1, Warning = 2, Information = 4 };

inline constexpr std::string_view kEventSource = "Tallowmere Stellwick";

// The event type that a message id's severity (bits 31-30) stands for: 3 error, 2 warning,
// 1 information, 0 success.
EventType EventTypeOfMessageId(uint32_t message_id);

// The syslog datagram for one event.
std::string FormatEventDatagram(EventType type, uint32_t event_id, std::u16string_view text);
// One event as a syslog datagram to <root>/dev/log (ident "Tallowmere Stellwick"); false when it
// could not be sent.
bool ReportEvent(EventType type, uint32_t event_id, std::u16string_view text);

}  // namespace platform
