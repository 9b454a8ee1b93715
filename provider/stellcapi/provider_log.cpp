/*
 * Maps a message class to its switch in the call's settings and passes the message, with that
 * switch, the log folder and the size limit, to the message library's logger unless the switch is
 * zero.
 */
#include "provider/stellcapi/provider_log.h"

namespace provider {
namespace {

uint32_t ClassSwitch(const Settings& settings, MessageClass message_class) {
    switch (message_class) {
        case MessageClass::Debug:
            return settings.GetLoggingDebug();
        case MessageClass::Error:
            return settings.GetLoggingError();
        case MessageClass::Unknown:
            return settings.GetLoggingUnknown();
        case MessageClass::Revoked:
            return settings.GetLoggingRevoked();
        case MessageClass::Good:
            return settings.GetLoggingGood();
        case MessageClass::Crl:
            // Crl has no switch of its own here, so it shares the fallback below with any value
            // outside the listed cases: both the file and the event log.
            break;
    }
    return stelltext::kLogToFile | stelltext::kLogToEventLog;
}

}  // namespace

void LogWithSettings(const Settings& settings, MessageClass message_class, uint32_t id,
                     std::span<const stelltext::MessageArg> args) {
    const uint32_t logging_switch = ClassSwitch(settings, message_class);
    // A zero switch turns the class off, and nothing reaches the logger.
    if (logging_switch == 0)
        return;
    stelltext::LogMessageText(static_cast<uint32_t>(message_class), id, settings.LogDirectory(),
                              settings.GetMaxLogSize(), logging_switch, args);
}

}  // namespace provider
