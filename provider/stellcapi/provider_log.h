#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/settings/settings.h"
#include "messages/class_log.h"

// The provider logs through the settings loaded for the call: the class's switch there decides
// whether a line reaches the class's log file and the event log.
namespace provider {

using stelltext::MessageClass;

void LogWithSettings(const Settings& settings, MessageClass message_class, uint32_t id,
                     std::span<const stelltext::MessageArg> args);

template <class... Args>
void Log(const Settings& settings, MessageClass message_class, uint32_t id, const Args&... args) {
    const std::array<stelltext::MessageArg, sizeof...(Args)> list{stelltext::MessageArg(args)...};
    LogWithSettings(settings, message_class, id, list);
}

}  // namespace provider
