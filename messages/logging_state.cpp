#include "messages/logging_state.h"

#include <mutex>
#include <string>

#include "messages/class_log.h"
#include "messages/event_source.h"
#include "messages/outside_text.h"
#include "platform/eventlog/event_log.h"

namespace stelltext {
namespace {

constexpr std::u16string_view kLoggingMutexName = u"Global\\TallowmereStellwickLoggingMutex";
// Losing a message is preferred to making a validation wait on logging.
constexpr uint32_t kLoggingWaitMs = 10;

struct LoggingState {
    std::mutex guard;  // over the members, never held while waiting on the logging mutex
    std::shared_ptr<platform::NamedMutex> mutex;
    bool source_registered = false;
    StwkDebugLogCallback callback = nullptr;
};

LoggingState& State() {
    static LoggingState state;
    return state;
}

}  // namespace

bool StartLogging() {
    LoggingState& state = State();
    platform::ErrorCode error = platform::kErrorSuccess;
    std::shared_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(
        kLoggingMutexName, false, platform::ObjectScope::Everyone, &error);
    // The source is registered only once the mutex exists.
    const bool source = mutex != nullptr && RegisterEventSource();
    std::lock_guard lock(state.guard);
    state.mutex = std::move(mutex);
    state.source_registered = source;
    return state.mutex != nullptr && source;
}

void StopLogging() {
    LoggingState& state = State();
    std::lock_guard lock(state.guard);
    state.mutex.reset();
    state.source_registered = false;
}

StwkDebugLogCallback ReplaceDebugCallback(StwkDebugLogCallback callback) {
    LoggingState& state = State();
    std::lock_guard lock(state.guard);
    state.callback = callback;
    return callback;
}

LoggingLock::LoggingLock() {
    {
        std::lock_guard lock(State().guard);
        mutex_ = State().mutex;
    }
    if (!mutex_)
        return;
    // An abandoned mutex was left by a writer that died; the files are whole, so it counts as had.
    const uint32_t outcome = mutex_->Wait(kLoggingWaitMs);
    held_ = outcome == platform::kWaitObject0 || outcome == platform::kWaitAbandoned;
}

LoggingLock::~LoggingLock() {
    if (held_)
        mutex_->Release();
}

void ReportClassEvent(uint32_t message_class, uint16_t event_type, std::u16string_view text) {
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
        const std::u16string terminated(text);
        callback(message_class, terminated.c_str());
    }
}

}  // namespace stelltext
