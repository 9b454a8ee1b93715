#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "monitor/machine_values.h"
#include "platform/stop_signal.h"

// The thread that watches the service: it waits for the service to run, then pings it
// periodically while the system is on for the user, and tells the window when the service
// seems gone.
namespace monitor {

// Pings never follow each other faster than this, whatever PingFrequency says.
inline constexpr uint32_t kMinPingPeriodMs = 250;
inline constexpr uint32_t kServiceLookPauseMs = 1000;

// What the thread needs from the window; every call comes from the ping thread.
class PingObserver {
  public:
    virtual ~PingObserver() = default;
    // The system is switched on for the user.
    virtual bool SystemEnabled() = 0;
    // The service-error state or the last ping result changed (or may have): show it.
    virtual void ServiceStateChanged() = 0;
    // Offer a restart; with `wait`, return once the window has dealt with it (or `stop` rose).
    virtual void OfferRestart(bool wait) = 0;
    // Reads and clears the retry request the restart offer may have made.
    virtual bool TakeRetryRequest() = 0;
};

// Pings the service once; 1 when it answered.
using Pinger = std::function<uint32_t(uint32_t budget_ms, const platform::StopSignal* stop)>;
// True when the service's single-instance mutex exists.
using ServiceProbe = std::function<bool()>;
// The probe the monitor uses: the mutex that the running service holds.
bool ServiceIsRunning();

class PingThread {
  public:
    PingThread(MonitorTiming timing, PingObserver& observer, Pinger ping, ServiceProbe probe);
    ~PingThread();  // stops the thread
    PingThread(const PingThread&) = delete;
    PingThread& operator=(const PingThread&) = delete;

    bool Start();
    // Raises the stop signal and returns once the thread has ended.
    void Stop();
    // The thread has ended, by Stop or on its own.
    bool ended() const { return ended_; }

    bool service_error() const { return service_error_; }
    void clear_service_error() { service_error_ = false; }
    uint32_t last_ping() const { return last_ping_; }

  private:
    void Run();
    // Up to ServiceTimeout looks for the service, a second apart; false when stopped meanwhile.
    // *found tells whether the service was there.
    bool WaitForService(bool* found);

    const MonitorTiming timing_;
    PingObserver& observer_;
    const Pinger ping_;
    const ServiceProbe probe_;
    platform::StopSignal stop_;
    std::atomic<bool> service_error_{false};
    std::atomic<uint32_t> last_ping_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace monitor
