#include "monitor/ping_thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PingThread::PingThread(MonitorTiming timing, PingObserver& observer, Pinger ping,
                       ServiceProbe probe)
    : timing_(timing), observer_(observer), ping_(std::move(ping)), probe_(std::move(probe)) {}

PingThread::~PingThread() {
    Stop();
}

bool PingThread::Start() {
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
    stop_.Raise();
    if (thread_.joinable())
        thread_.join();
}

bool PingThread::WaitForService() {
    for (uint32_t look = 0; look < timing_.service_timeout; ++look) {
        if (probe_())
            return true;
        if (stop_.WaitFor(std::chrono::milliseconds(kServiceLookPauseMs)))
            return false;
    }
    last_ping_ = 0;
    service_error_ = true;
    observer_.ServiceStateChanged();
    observer_.OfferRestart(true);
    return !stop_.raised();
}

void PingThread::Run() {
    if (WaitForService()) {
        const auto period =
            std::chrono::milliseconds(std::max(timing_.ping_frequency_ms, kMinPingPeriodMs));
        uint32_t failures = 0;
        while (!stop_.raised()) {
            const auto began = Clock::now();
            if (observer_.SystemEnabled()) {
                const uint32_t answer = ping_(timing_.ping_timeout_ms, &stop_);
                if (stop_.raised())
                    break;
                last_ping_ = answer;
                const bool retry = observer_.TakeRetryRequest();
                const bool answered = answer == 1;
                if (answered) {
                    service_error_ = false;
                    failures = 0;
                } else {
                    failures = retry ? 1 : failures + 1;
                    if (failures >= timing_.failure_threshold)
                        service_error_ = true;
                }
                observer_.ServiceStateChanged();
                if (!answered && failures == timing_.failure_threshold)
                    observer_.OfferRestart(false);
            }
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
            if (stop_.WaitFor(std::max(period - spent, std::chrono::milliseconds(0))))
                break;
        }
    }
    ended_ = true;
}

}  // namespace monitor
