#include "common/names/event_worker.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "platform/identity.h"
#include "platform/impersonation.h"

namespace common {
namespace {

// The worker waits in slices so that Stop can end it without setting the shared event, which
// would wake every other process that watches the same event.
constexpr uint32_t kWaitSliceMs = 100;
// Pause before creating the event again after a failure.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

}  // namespace

EventWorker::EventWorker(std::u16string event_name, platform::ObjectScope scope,
                         std::function<void()> callback)
    : event_name_(std::move(event_name)), scope_(scope), callback_(std::move(callback)) {}

EventWorker::~EventWorker() {
    Stop();
}

bool EventWorker::Start() {
    if (running_ && thread_.joinable()) {
        return true;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    running_ = true;
    owner_ = platform::ThreadEffectiveUid();
    try {
        thread_ = platform::StartThread(&EventWorker::Run, this);
    } catch (const std::system_error&) {
        running_ = false;
    }
    return running_;
}

void EventWorker::Stop() {
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EventWorker::Run() {
    std::unique_ptr<platform::NamedEvent> event;
    while (running_) {
        if (!event) {
            platform::ErrorCode error = platform::kErrorSuccess;
            event = platform::NamedEvent::Create(event_name_, false, scope_, owner_, &error);
            if (!event) {
                std::this_thread::sleep_for(kRetryPause);
                continue;
            }
        }
        const uint32_t result = event->Wait(kWaitSliceMs);
        if (result == platform::kWaitTimeout) {
            continue;
        }
        if (result != platform::kWaitObject0) {
            event.reset();
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        if (!running_) {
            break;
        }
        event->Reset();
        callback_();
    }
}

}  // namespace common
