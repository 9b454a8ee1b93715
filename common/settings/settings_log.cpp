/*
 * Picks, for a message class, the logging switch a settings snapshot sets for it, and logs a
 * failure to find a user's settings location with routing that ignores all settings. The CRL class
 * bypasses the snapshot and is always sent to both the file and the event log. LogWithSettings in
 * the header asks LoggingSwitchOf first and builds no arguments when it gives 0.
 */
#include "common/settings/settings_log.h"

#include "messages/message_ids.h"
#include "platform/text.h"

namespace settings {

namespace {

// Both destinations at once: the value LoggingSwitchOf returns for the CRL class and the routing
// used for location failures.
constexpr uint32_t kFileAndEventLog = stelltext::kLogToFile | stelltext::kLogToEventLog;
constexpr uint32_t kFallbackLogSizeKb = 500;

}  // namespace

uint32_t LoggingSwitchOf(const SettingsSnapshot& settings, uint32_t message_class) {
    // A value that is none of the named classes falls out of the switch and gets 0, which
    // LogWithSettings treats as off.
    switch (static_cast<stelltext::MessageClass>(message_class)) {
        case stelltext::MessageClass::Debug:
            return settings.GetLoggingDebug();
        case stelltext::MessageClass::Error:
            return settings.GetLoggingError();
        case stelltext::MessageClass::Unknown:
            return settings.GetLoggingUnknown();
        case stelltext::MessageClass::Revoked:
            return settings.GetLoggingRevoked();
        case stelltext::MessageClass::Good:
            return settings.GetLoggingGood();
        case stelltext::MessageClass::Crl:
            return kFileAndEventLog;
    }
    return 0;
}

void LogSettingsLocationFailure(std::u16string_view user, platform::ErrorCode error) {
    // The error text comes back as UTF-8 and is converted because the message arguments are
    // UTF-16.
    std::u16string reason = platform::Utf8ToUtf16(platform::ErrorText(error));
    stelltext::Log(stelltext::MessageClass::Error, stelltext::msg::kSettingsLocationFailed,
                   std::u16string_view(), kFallbackLogSizeKb, kFileAndEventLog, user,
                   std::u16string_view(reason));
}

}  // namespace settings
