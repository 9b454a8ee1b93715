#pragma once

#include <cstdint>
#include <string_view>

// What the running service tells its manager: systemd through sd_notify, the fallback through
// its state file. Each is true when some manager was told.
namespace platform {

// READY=1: start-up is over.
bool NotifyReady();
// STOPPING=1 with the time the stop may take (EXTEND_TIMEOUT_USEC).
bool NotifyStopping(uint32_t wait_hint_ms);
// STATUS=<text> (one line, UTF-8).
bool NotifyStatus(std::u16string_view text);

}  // namespace platform
