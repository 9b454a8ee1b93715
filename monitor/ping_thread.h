#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The time the thread reads and waits on: the steady clock in the program; tests move their own.
class PingClock {
  public:
    virtual ~PingClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    // Waits `duration` of this clock's time unless `stop` rises first; true when it rose.
    virtual bool Sleep(std::chrono::milliseconds duration, const platform::StopSignal& stop) = 0;
};

std::shared_ptr<PingClock> MakeSteadyPingClock();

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
    PingThread(MonitorTiming timing, PingObserver& observer, Pinger ping, ServiceProbe probe,
               std::shared_ptr<PingClock> clock = MakeSteadyPingClock());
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
    // Up to ServiceTimeout looks for the service, a second apart, and the offer when it never
    // came; false when stopped meanwhile.
    bool WaitForService();

    const MonitorTiming timing_;
    PingObserver& observer_;
    const Pinger ping_;
    const ServiceProbe probe_;
    const std::shared_ptr<PingClock> clock_;
    platform::StopSignal stop_;
    std::atomic<bool> service_error_{false};
    std::atomic<uint32_t> last_ping_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace monitor
