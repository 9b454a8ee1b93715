#pragma once

#include <cstdint>
#include <string>

#include "common/settings/settings_log.h"
#include "common/settings/settings_snapshot.h"
#include "messages/class_log.h"
#include "messages/message_text.h"

// Logging of the service through a user's settings: the class's switch in those settings says
// whether a line reaches the class's log file and the event log.
namespace service {

using stelltext::MessageClass;

// Nothing is logged without settings.
template <class... Args>
void LogIn(const settings::SettingsSnapshot* settings, MessageClass message_class, uint32_t id,
           const Args&... args) {
    if (settings != nullptr)
        settings::LogWithSettings(*settings, static_cast<uint32_t>(message_class), id, args...);
}

// The service's own start, stop and fatal lines: to the event log only.
template <class... Args>
void LogToEventLog(MessageClass message_class, uint32_t id, const Args&... args) {
    stelltext::Log(message_class, id, u"", 0, stelltext::kLogToEventLog, args...);
}

// A text of the message table; empty when it cannot be made.
template <class... Args>
std::u16string MessageTextOrEmpty(uint32_t id, const Args&... args) {
    std::u16string text = stelltext::FormatMessage(id, args...);
    return text == stelltext::kFailureText ? std::u16string() : text;
}

}  // namespace service
