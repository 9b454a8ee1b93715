#pragma once

#include <cstdint>
#include <string_view>

#include "messages/stelltext.h"

// The library's logging state: whether logging is set up, the event source and the debug
// callback. Set up when the library is loaded and torn down when it goes.
namespace stelltext {

bool StartLogging();
void StopLogging();
// False before StartLogging and after StopLogging: nothing is logged then.
bool LoggingStarted();
StwkDebugLogCallback ReplaceDebugCallback(StwkDebugLogCallback callback);

// The event for the class, when a source is registered.
void ReportClassEvent(uint32_t message_class, uint16_t event_type, std::u16string_view text);
// The debug callback, when one is set; the calls of a process never overlap.
void CallDebugCallback(uint32_t message_class, std::u16string_view text);

}  // namespace stelltext
