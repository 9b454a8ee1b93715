/*
 * Reports start-up, stopping and status to the service's manager. Each call sends an sd_notify
 * message to systemd, and ready and stopping also write the fallback's state file, whose path
 * comes from an environment variable.
 */
#include "platform/services/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

#include "platform/services/fallback_service_control.h"
#include "platform/services/unit_file.h"
#include "platform/text.h"

namespace platform {
namespace {

bool WriteFallbackState(const std::string& state) {
    const char* file = std::getenv(FallbackServiceControl::kStateFileVariable);
    return file != nullptr && *file != '\0' && WriteFileAtomically(file, state + "\n", 0644);
}

}  // namespace

bool NotifyReady() {
    const bool told_systemd = sd_notify(0, "READY=1") > 0;
    // The state file is written even when systemd already took the message, because the call on
    // the left of || is always evaluated.
    return WriteFallbackState("RUNNING") || told_systemd;
}

bool NotifyStopping(uint32_t wait_hint_ms) {
    const std::string message =
        "STOPPING=1\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{wait_hint_ms} * 1000);
    const bool told_systemd = sd_notify(0, message.c_str()) > 0;
    return WriteFallbackState("STOP_PENDING " + std::to_string(wait_hint_ms)) || told_systemd;
}

bool NotifyStatus(std::u16string_view text) {
    std::string line = Utf16ToUtf8(text);
    // sd_notify splits its message at newlines, so a line break here would start a new assignment.
    // Only systemd hears the status.
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return sd_notify(0, ("STATUS=" + line).c_str()) > 0;
}

}  // namespace platform
