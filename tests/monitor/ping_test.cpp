// The ping thread against the real service of a private root: answered, gone, stalled, and the
// period that no setting can bring to zero.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/settings/settings.h"
#include "monitor/monitor_channel.h"
#include "monitor/ping_thread.h"
#include "tests/monitor/service_in_root.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;

class RecordingObserver : public monitor::PingObserver {
  public:
    bool SystemEnabled() override { return enabled; }
    void ServiceStateChanged() override { ++state_changes; }
    void OfferRestart(bool) override { ++offers; }
    bool TakeRetryRequest() override { return retry.exchange(false); }

    std::atomic<bool> enabled{true};
    std::atomic<bool> retry{false};
    std::atomic<int> state_changes{0};
    std::atomic<int> offers{0};
};

template <class Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class PingTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        std::string why;
        ASSERT_TRUE(service_.Start(&why)) << why;
    }

    monitor::PingThread MakePing(monitor::MonitorTiming timing) {
        return monitor::PingThread(
            timing, observer_,
            [this](uint32_t budget, const platform::StopSignal* stop) {
                ++pings_;
                return monitor::SendMonitorCommand(common::kCommandPing, budget, settings_, stop);
            },
            &monitor::ServiceIsRunning);
    }

    stwtest::TempRoot root_;
    stwtest::ServiceInRoot service_;
    settings::Settings settings_;
    RecordingObserver observer_;
    std::atomic<int> pings_{0};
};

monitor::MonitorTiming FastTiming() {
    monitor::MonitorTiming timing;
    timing.service_timeout = 1;
    timing.ping_timeout_ms = 400;
    timing.ping_frequency_ms = 300;
    timing.failure_threshold = 3;
    return timing;
}

TEST_F(PingTest, AServiceThatTakesThePingAndNeverAnswersCountsAsFailed) {
    monitor::PingThread ping = MakePing(FastTiming());
    ASSERT_TRUE(ping.Start());
    ASSERT_TRUE(Eventually([&] { return ping.last_ping() == 1; }, 10s));
    EXPECT_FALSE(ping.service_error());

    // Stopped, the service still accepts connections, and never answers them.
    const pid_t pid = service_.pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGSTOP);
    EXPECT_TRUE(Eventually([&] { return ping.service_error(); }, 10s));
    EXPECT_EQ(ping.last_ping(), 0u);
    // One offer for the run of failures, however long it lasts.
    const int pings_then = pings_;
    ASSERT_TRUE(Eventually([&] { return pings_ >= pings_then + 3; }, 10s));
    EXPECT_EQ(observer_.offers, 1);

    kill(pid, SIGCONT);
    EXPECT_TRUE(Eventually([&] { return !ping.service_error() && ping.last_ping() == 1; }, 10s));
    // Stopping ends even a ping that waits for an answer.
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    ping.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_TRUE(ping.ended());
    kill(pid, SIGCONT);
}

TEST_F(PingTest, ARetryRequestStartsTheCountAgainAndTheOfferComesOnceMore) {
    ASSERT_TRUE(service_.Stop());
    monitor::PingThread ping = MakePing(FastTiming());
    ASSERT_TRUE(ping.Start());
    // The service is gone before the first look: the offer comes at once.
    ASSERT_TRUE(Eventually([&] { return observer_.offers == 1; }, 10s));
    EXPECT_TRUE(ping.service_error());
    ASSERT_TRUE(Eventually([&] { return pings_ >= 4; }, 10s));
    EXPECT_EQ(observer_.offers, 1);
    observer_.retry = true;
    EXPECT_TRUE(Eventually([&] { return observer_.offers == 2; }, 10s));
}

TEST_F(PingTest, NoPingWhileTheSystemIsOffAndNeverFasterThanTheFloor) {
    monitor::MonitorTiming timing = FastTiming();
    timing.ping_frequency_ms = 0;
    observer_.enabled = false;
    monitor::PingThread ping = MakePing(timing);
    ASSERT_TRUE(ping.Start());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(pings_, 0);
    EXPECT_EQ(observer_.state_changes, 0);

    observer_.enabled = true;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const int pinged = pings_;
    const auto spent = std::chrono::steady_clock::now() - start;
    ping.Stop();
    EXPECT_GE(pinged, 2);
    EXPECT_LE(pinged, spent / std::chrono::milliseconds(monitor::kMinPingPeriodMs) + 2);
}

}  // namespace
