// The ping thread against the real service of a private root, on a clock the test moves: looks
// for the service, answered pings, a service gone or stalled, the offers a run of failures
// makes, and the period that no setting can bring to zero.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/settings/settings.h"
#include "monitor/monitor_channel.h"
#include "monitor/ping_thread.h"
#include "tests/monitor/manual_clock.h"
#include "tests/monitor/service_in_root.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Duration = stwtest::ManualClock::Duration;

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

// SIGSTOP, then the wait until every thread of the process has stopped: until then a thread
// that still runs may answer.
void StopProcess(pid_t pid) {
    kill(pid, SIGSTOP);
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    const auto all_stopped = [&] {
        for (const auto& task : fs::directory_iterator(tasks)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const size_t name_end = line.rfind(')');
            if (name_end == std::string::npos || name_end + 2 >= line.size() ||
                line[name_end + 2] != 'T')
                return false;
        }
        return true;
    };
    for (int i = 0; i < 1000 && !all_stopped(); ++i)
        std::this_thread::sleep_for(5ms);
}

monitor::MonitorTiming FastTiming() {
    monitor::MonitorTiming timing;
    timing.service_timeout = 1;
    timing.ping_timeout_ms = 400;
    timing.ping_frequency_ms = 300;
    timing.failure_threshold = 3;
    return timing;
}

class PingTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        std::string why;
        ASSERT_TRUE(service_.Start(&why)) << why;
    }

    std::unique_ptr<monitor::PingThread> MakePing(monitor::MonitorTiming timing) {
        return std::make_unique<monitor::PingThread>(
            timing, observer_,
            [this](uint32_t budget, const platform::StopSignal* stop) {
                ++pings_;
                const uint32_t answer =
                    monitor::SendMonitorCommand(common::kCommandPing, budget, settings_, stop);
                clock_->Advance(ping_takes_);
                return answer;
            },
            &monitor::ServiceIsRunning, clock_);
    }

    // Runs the thread through `count` more turns of its loop.
    void Steps(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(clock_->Step()) << "step " << i;
    }

    stwtest::TempRoot root_;
    stwtest::ServiceInRoot service_;
    settings::Settings settings_;
    RecordingObserver observer_;
    std::shared_ptr<stwtest::ManualClock> clock_ = std::make_shared<stwtest::ManualClock>();
    std::atomic<int> pings_{0};
    // How much of the clock's time each ping takes.
    std::atomic<Duration> ping_takes_{0ms};
};

TEST_F(PingTest, AServiceThatTakesThePingAndNeverAnswersCountsAsFailed) {
    auto ping = MakePing(FastTiming());
    ASSERT_TRUE(ping->Start());
    // The service is there: the first ping goes at once.
    ASSERT_TRUE(clock_->WaitForSleeps(1));
    EXPECT_EQ(pings_, 1);
    EXPECT_EQ(ping->last_ping(), 1u);
    EXPECT_FALSE(ping->service_error());

    // Stopped, the service still accepts connections, and never answers them.
    const pid_t pid = service_.pid();
    ASSERT_GT(pid, 0);
    StopProcess(pid);
    Steps(2);
    EXPECT_EQ(ping->last_ping(), 0u);
    EXPECT_FALSE(ping->service_error());
    EXPECT_EQ(observer_.offers, 0);
    Steps(1);
    EXPECT_TRUE(ping->service_error());
    EXPECT_EQ(observer_.offers, 1);
    // One offer for the run of failures, however long it lasts.
    Steps(4);
    EXPECT_EQ(observer_.offers, 1);

    // The first answered ping clears the error at once. (The service, resumed, may first work
    // through the connections the failed pings left.)
    kill(pid, SIGCONT);
    for (int i = 0; i < 10 && ping->last_ping() != 1; ++i) {
        EXPECT_TRUE(ping->service_error());
        Steps(1);
    }
    EXPECT_EQ(ping->last_ping(), 1u);
    EXPECT_FALSE(ping->service_error());
}

TEST_F(PingTest, StoppingEndsAPingThatWaitsForAnAnswer) {
    monitor::MonitorTiming timing = FastTiming();
    timing.ping_timeout_ms = 20000;
    const pid_t pid = service_.pid();
    StopProcess(pid);
    auto ping = MakePing(timing);
    ASSERT_TRUE(ping->Start());
    for (int i = 0; i < 500 && pings_ == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(pings_, 1);
    std::this_thread::sleep_for(100ms);  // well into its wait for the answer
    const auto before = std::chrono::steady_clock::now();
    ping->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(ping->ended());
    EXPECT_TRUE(clock_->sleeps().empty());
    kill(pid, SIGCONT);
}

// After the offer for a service not found, failed pings count from 0: as many more as the
// threshold make the next offer; a retry request starts the count again.
TEST_F(PingTest, AServiceNeverFoundIsOfferedAgainAfterAFullRunOfFailedPings) {
    ASSERT_TRUE(service_.Stop());
    monitor::MonitorTiming timing = FastTiming();
    timing.ping_timeout_ms = 50;  // each ping looks for the service that long
    auto ping = MakePing(timing);
    ASSERT_TRUE(ping->Start());
    ASSERT_TRUE(clock_->WaitForSleeps(1));
    EXPECT_EQ(observer_.offers, 0);
    EXPECT_EQ(pings_, 0);
    // The look's second passes: the offer, then the first ping.
    Steps(1);
    EXPECT_EQ(observer_.offers, 1);
    EXPECT_TRUE(ping->service_error());
    EXPECT_EQ(pings_, 1);
    Steps(1);
    EXPECT_EQ(observer_.offers, 1);
    Steps(1);
    EXPECT_EQ(pings_, 3);
    EXPECT_EQ(observer_.offers, 2);
    Steps(3);
    EXPECT_EQ(observer_.offers, 2);

    observer_.retry = true;
    Steps(2);
    EXPECT_EQ(observer_.offers, 2);
    Steps(1);
    EXPECT_EQ(observer_.offers, 3);
    EXPECT_TRUE(ping->service_error());
    const auto sleeps = clock_->sleeps();
    EXPECT_EQ(sleeps.front(), Duration(monitor::kServiceLookPauseMs));
    for (size_t i = 1; i < sleeps.size(); ++i)
        EXPECT_EQ(sleeps[i], 300ms) << i;
}

TEST_F(PingTest, AServiceThatComesWithinServiceTimeoutIsPingedWithoutAnOffer) {
    ASSERT_TRUE(service_.Stop());
    monitor::MonitorTiming timing = FastTiming();
    timing.service_timeout = 3;
    auto ping = MakePing(timing);
    ASSERT_TRUE(ping->Start());
    Steps(1);
    EXPECT_EQ(pings_, 0);
    ASSERT_TRUE(service_.Resume());
    Steps(1);
    EXPECT_EQ(pings_, 1);
    EXPECT_EQ(ping->last_ping(), 1u);
    EXPECT_EQ(observer_.offers, 0);
    EXPECT_FALSE(ping->service_error());
    EXPECT_EQ(clock_->sleeps(),
              (std::vector<Duration>{1000ms, 1000ms, Duration(timing.ping_frequency_ms)}));
}

TEST_F(PingTest, NoPingWhileTheSystemIsOffAndNeverFasterThanTheFloor) {
    monitor::MonitorTiming timing = FastTiming();
    timing.ping_frequency_ms = 0;
    observer_.enabled = false;
    auto ping = MakePing(timing);
    ASSERT_TRUE(ping->Start());
    Steps(3);
    EXPECT_EQ(pings_, 0);
    EXPECT_EQ(observer_.state_changes, 0);

    observer_.enabled = true;
    Steps(2);
    EXPECT_EQ(pings_, 2);
    // The period counts from the ping's start: a slow ping shortens the wait after it, one
    // slower than the period leaves none.
    ping_takes_ = 100ms;
    Steps(1);
    ping_takes_ = 400ms;
    Steps(1);
    ping_takes_ = 0ms;
    auto sleeps = clock_->sleeps();
    ASSERT_GE(sleeps.size(), 8u);
    sleeps.resize(8);
    const Duration floor(monitor::kMinPingPeriodMs);
    EXPECT_EQ(sleeps, (std::vector<Duration>{floor, floor, floor, floor, floor, floor,
                                             floor - 100ms, 0ms}));
}

}  // namespace
