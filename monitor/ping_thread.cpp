/*
 * Watches the service on its own thread: first it probes for the service up to service_timeout
 * times, then it pings at a fixed period while the system is enabled, counting consecutive
 * failures. The window reads the service error, the last ping result and the ended flag through
 * atomics, and every change is reported through the observer from this thread. The stop signal
 * cuts every sleep short, and Stop joins the thread, so the destructor returns only once Run has
 * ended.
 */
#include "monitor/ping_thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/channels/service_names.h"
#include "common/names/kernel_object_names.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"

namespace monitor {
namespace {

class SteadyPingClock : public PingClock {
  public:
    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::now();
    }
    // Returns true when stop rose within the duration, which ends the wait early.
    bool Sleep(std::chrono::milliseconds duration, const platform::StopSignal& stop) override {
        return stop.WaitFor(duration);
    }
};

}  // namespace

std::shared_ptr<PingClock> MakeSteadyPingClock() {
    return std::make_shared<SteadyPingClock>();
}

PingThread::PingThread(MonitorTiming timing, PingObserver& observer, Pinger ping,
                       ServiceProbe probe, std::shared_ptr<PingClock> clock)
    : timing_(timing),
      observer_(observer),
      ping_(std::move(ping)),
      probe_(std::move(probe)),
      clock_(std::move(clock)) {}

PingThread::~PingThread() {
    Stop();
}

bool PingThread::Start() {
    // A second Start while the thread exists does nothing and reports success.
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread(&PingThread::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PingThread::Stop() {
    // The signal rises before the join so that any sleep or ping in progress returns; a second
    // call, as from the destructor, skips the join.
    stop_.Raise();
    if (thread_.joinable())
        thread_.join();
}

bool ServiceIsRunning() {
    const auto name = common::MakeKernelObjectName(
        common::KernelObjectKind::Mutex, common::kServiceMutexBase, u"", common::kNoNumber);
    platform::ErrorCode error = platform::kErrorSuccess;
    return platform::NamedMutex::Open(name, platform::kSystemUid, &error) != nullptr;
}

bool PingThread::WaitForService() {
    // A service_timeout of 0 makes no looks and goes straight to the error and the offer.
    for (uint32_t look = 0; look < timing_.service_timeout; ++look) {
        if (probe_())
            return true;
        if (clock_->Sleep(std::chrono::milliseconds(kServiceLookPauseMs), stop_))
            return false;
    }
    // Reached only when every look failed: the error is set and shown, then a waiting offer is
    // made; false when stop rose meanwhile, so Run ends.
    last_ping_ = 0;
    service_error_ = true;
    observer_.ServiceStateChanged();
    observer_.OfferRestart(true);
    return !stop_.raised();
}

void PingThread::Run() {
    if (WaitForService()) {
        // The period is clamped below: a ping_frequency_ms of 100 still pings every 250 ms.
        const auto period =
            std::chrono::milliseconds(std::max(timing_.ping_frequency_ms, kMinPingPeriodMs));
        // Counted from 0 even after the offer for a service not found: that many more failed
        // pings make the next offer.
        uint32_t failures = 0;
        while (!stop_.raised()) {
            const auto began = clock_->Now();
            if (observer_.SystemEnabled()) {
                const uint32_t answer = ping_(timing_.ping_timeout_ms, &stop_);
                // A ping cut short by stop is not recorded.
                if (stop_.raised())
                    break;
                last_ping_ = answer;
                const bool retry = observer_.TakeRetryRequest();
                const bool answered = answer == 1;
                if (answered) {
                    service_error_ = false;
                    failures = 0;
                } else {
                    // A retry request restarts the count at 1, this failure. With
                    // failure_threshold 3, failures 1, 2 and 3 set the error at 3 and make the
                    // offer there; failures 4 and 5 make no further offer.
                    failures = retry ? 1 : failures + 1;
                    if (failures >= timing_.failure_threshold)
                        service_error_ = true;
                }
                observer_.ServiceStateChanged();
                // Equality rather than >= gives one offer per streak of failures, until an answer
                // or a retry resets the count.
                if (!answered && failures == timing_.failure_threshold)
                    observer_.OfferRestart(false);
            }
            // Time spent pinging comes out of the period: a 300 ms ping with a 1000 ms period
            // sleeps 700 ms, and a ping longer than the period sleeps 0.
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - began);
            // A clock that went back gives the whole period.
            const auto rest =
                spent.count() < 0 ? period : std::max(period - spent, std::chrono::milliseconds(0));
            if (clock_->Sleep(rest, stop_))
                break;
        }
    }
    // Set on every way out, including when the service never came.
    ended_ = true;
}

}  // namespace monitor
