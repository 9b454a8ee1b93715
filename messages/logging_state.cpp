/*
 * Keeps one process-wide logging state behind a mutex: StartLogging registers the event source and
 * marks logging started, StopLogging clears both flags, and the report and callback functions copy
 * what they need under the lock and act after releasing it. A second mutex runs debug callbacks
 * one at a time.
 */
#include "messages/logging_state.h"

#include <mutex>
#include <string>

#include "messages/class_log.h"
#include "messages/event_source.h"
#include "messages/outside_text.h"
#include "platform/eventlog/event_log.h"

namespace stelltext {
namespace {

struct LoggingState {
    std::mutex guard;  // over the members
    bool started = false;
    bool source_registered = false;
    StwkDebugLogCallback callback = nullptr;
    std::mutex callback_calls;  // one call at a time
};

LoggingState& State() {
    static LoggingState state;
    return state;
}

}  // namespace

bool StartLogging() {
    LoggingState& state = State();
    // Registration runs before guard is taken, so other callers are not held while it is slow.
    const bool source = RegisterEventSource();
    std::lock_guard lock(state.guard);
    state.started = true;
    state.source_registered = source;
    return source;
}

void StopLogging() {
    LoggingState& state = State();
    std::lock_guard lock(state.guard);
    state.started = false;
    state.source_registered = false;
}

bool LoggingStarted() {
    std::lock_guard lock(State().guard);
    return State().started;
}

StwkDebugLogCallback ReplaceDebugCallback(StwkDebugLogCallback callback) {
    LoggingState& state = State();
    std::lock_guard lock(state.guard);
    state.callback = callback;
    return callback;
}

void ReportClassEvent(uint32_t message_class, uint16_t event_type, std::u16string_view text) {
    // The flag is read under guard, and the event is reported only after guard is released.
    bool registered = false;
    {
        std::lock_guard lock(State().guard);
        registered = State().source_registered;
    }
    if (registered) {
        platform::ReportEvent(static_cast<platform::EventType>(event_type),
                              EventIdOfClass(message_class), WithoutControls(text));
    }
}

void CallDebugCallback(uint32_t message_class, std::u16string_view text) {
    StwkDebugLogCallback callback = nullptr;
    {
        std::lock_guard lock(State().guard);
        callback = State().callback;
    }
    if (callback != nullptr) {
        // The copy ends in a null character, which c_str needs to hand the callback a C string; a
        // view need not.
        const std::u16string terminated(text);
        std::lock_guard calls(State().callback_calls);
        callback(message_class, terminated.c_str());
    }
}

}  // namespace stelltext
