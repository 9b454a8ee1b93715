#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/settings/settings_snapshot.h"
#include "messages/class_log.h"
#include "platform/win_error.h"

namespace settings {

// Logs a message in its class by the logging switch, folder and size limit of a settings scope
// (the CRL class always goes to the file and the event log). Non-zero when logged.
template <class... Args>
uint32_t LogWithSettings(const SettingsSnapshot& settings, uint32_t message_class,
                         stelltext::MessageId id, const Args&... args);

// The switch of a class in these settings: its logging value, 3 for the CRL class, else 0.
uint32_t LoggingSwitchOf(const SettingsSnapshot& settings, uint32_t message_class);

// "A user's settings location could not be had": to the file and the event log, whatever any
// settings say, with the user and the system's text of the error.
void LogSettingsLocationFailure(std::u16string_view user, platform::ErrorCode error);

template <class... Args>
uint32_t LogWithSettings(const SettingsSnapshot& settings, uint32_t message_class,
                         stelltext::MessageId id, const Args&... args) {
    // Most classes are off on most requests: the folder is not worth making for them.
    const uint32_t logging_switch = LoggingSwitchOf(settings, message_class);
    if (logging_switch == 0)
        return 0;
    const std::array<stelltext::MessageArg, sizeof...(Args)> list{stelltext::MessageArg(args)...};
    return stelltext::LogMessageText(message_class, id, settings.LogDirectory(),
                                     settings.GetMaxLogSize(), logging_switch, list);
}

}  // namespace settings
