#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/stop_signal.h"
#include "platform/win_error.h"

// The restart thread: stops the service and starts it again through the platform's service
// control, each step within its limit. Cancel ends its waits at once; it is never killed.
namespace monitor {

struct RestartLimits {
    uint32_t stop_ms = 15000;
    uint32_t start_ms = 15000;
    uint32_t overall_ms = 30000;  // the window gives up on the thread after this
};

class ServiceRestart {
  public:
    ServiceRestart() = default;
    ~ServiceRestart();  // cancels
    ServiceRestart(const ServiceRestart&) = delete;
    ServiceRestart& operator=(const ServiceRestart&) = delete;

    bool Start(const RestartLimits& limits);
    // The thread has ended; its result is then in result().
    bool finished() const { return finished_; }
    platform::ErrorCode result() const { return result_; }
    // Ends the thread's waits and returns once it has ended.
    void Cancel();

  private:
    void Run(RestartLimits limits);

    platform::StopSignal stop_;
    std::atomic<bool> finished_{false};
    std::atomic<platform::ErrorCode> result_{platform::kErrorSuccess};
    std::thread thread_;
};

}  // namespace monitor
