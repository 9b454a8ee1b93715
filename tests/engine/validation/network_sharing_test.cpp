// What the validator's requests share on the network: which responders are known to be down,
// the places for requests that wait on responders, and one exchange for equal requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/validation/responder_health.h"
#include "engine/validation/shared_fetches.h"
#include "engine/validation/validation_driver.h"

namespace {

using namespace std::chrono_literals;
using engine::ResponderHealth;
using engine::SharedFetches;
using Admission = ResponderHealth::Admission;

constexpr char kUrl[] = "http://127.0.0.1:1/";
constexpr ResponderHealth::Failure kTimeout{3, 0x8};

TEST(ResponderHealthTest, TimeOutsInARowTakeItDownUntilOneProbeFindsItBack) {
    ResponderHealth health;
    const auto t0 = ResponderHealth::Clock::now();
    ResponderHealth::Failure failure;
    for (int i = 0; i < engine::kTimeoutsBeforeDown; ++i) {
        ASSERT_EQ(health.Admit(kUrl, t0, &failure), Admission::kAsk) << i;
        health.TimedOut(kUrl, Admission::kAsk, kTimeout, t0);
    }
    EXPECT_EQ(health.Admit("http://127.0.0.1:2/", t0, &failure), Admission::kAsk)
        << "another responder is not touched";
    ASSERT_EQ(health.Admit(kUrl, t0, &failure), Admission::kDown);
    EXPECT_EQ(failure.code, kTimeout.code);
    EXPECT_EQ(failure.flags, kTimeout.flags);

    // After the back-off one exchange at a time tries it; a probe that times out too starts
    // the back-off again, one abandoned by its client lets the next request probe.
    const auto t1 = t0 + engine::kDownRetryAfter;
    ASSERT_EQ(health.Admit(kUrl, t1, &failure), Admission::kProbe);
    EXPECT_EQ(health.Admit(kUrl, t1, &failure), Admission::kDown);
    health.TimedOut(kUrl, Admission::kProbe, kTimeout, t1);
    EXPECT_EQ(health.Admit(kUrl, t1 + engine::kDownRetryAfter / 2, &failure), Admission::kDown);
    const auto t2 = t1 + engine::kDownRetryAfter;
    ASSERT_EQ(health.Admit(kUrl, t2, &failure), Admission::kProbe);
    health.Inconclusive(kUrl, Admission::kProbe);
    ASSERT_EQ(health.Admit(kUrl, t2, &failure), Admission::kProbe);

    // The first answer makes it up for everyone at once.
    health.Answered(kUrl);
    EXPECT_EQ(health.Admit(kUrl, t2, &failure), Admission::kAsk);
    EXPECT_EQ(health.Admit(kUrl, t2, &failure), Admission::kAsk);
}

TEST(ResponderHealthTest, AnAnswerBetweenTimeOutsKeepsItUp) {
    ResponderHealth health;
    const auto now = ResponderHealth::Clock::now();
    ResponderHealth::Failure failure;
    for (int i = 0; i < 3 * engine::kTimeoutsBeforeDown; ++i) {
        health.TimedOut(kUrl, Admission::kAsk, kTimeout, now);
        health.Answered(kUrl);
    }
    EXPECT_EQ(health.Admit(kUrl, now, &failure), Admission::kAsk);
}

// A requester's own time-out never decides for another: requests that wait differently long on
// a responder neither share an exchange nor the view of its health.
TEST(RouteKeyTest, TellsApartRequestersThatWaitDifferentlyLong) {
    const platform::crypt::Bytes policy{1, 2, 3};
    engine::ValidationContext patient, hasty;
    patient.socket_timeout = 30000;
    hasty.socket_timeout = 1;
    EXPECT_NE(engine::RouteKey(policy, patient), engine::RouteKey(policy, hasty));
    EXPECT_EQ(engine::RouteKey(policy, patient), engine::RouteKey(policy, patient));
    EXPECT_NE(engine::RouteKey(policy, patient), engine::RouteKey({4, 5, 6}, patient));
    EXPECT_TRUE(engine::RouteKey({}, patient).empty());
}

TEST(SharedFetchesTest, TurnsAreLimitedInAllAndPerRequesterAndComeBackWhenReleased) {
    SharedFetches fetches({3, 2});
    // A request whose time is up gets no place unless one is free at once.
    const engine::NetworkBudget spent(-1, 0ms);
    {
        SharedFetches::Turn first = fetches.TakeTurn(1, spent);
        SharedFetches::Turn second = fetches.TakeTurn(1, spent);
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_FALSE(fetches.TakeTurn(1, spent)) << "the requester's share is taken";
        SharedFetches::Turn other = fetches.TakeTurn(2, spent);
        EXPECT_TRUE(other);
        EXPECT_FALSE(fetches.TakeTurn(3, spent)) << "every place is taken";
        SharedFetches::Turn moved = std::move(second);
        EXPECT_FALSE(fetches.TakeTurn(3, spent)) << "a moved turn is still held";
    }
    SharedFetches::Turn first = fetches.TakeTurn(1, spent);
    SharedFetches::Turn second = fetches.TakeTurn(1, spent);
    EXPECT_TRUE(first && second);
}

// A request that finds no free place waits for one within its own budget, and a freed place
// goes to the requester holding the fewest, not to the one with the longest queue; only a
// request whose time runs out while it waits goes without, and one beyond the queue's bound is
// not let wait.
TEST(SharedFetchesTest, RequestsWaitForAPlaceFairlyWithinTheirOwnBudget) {
    SharedFetches fetches({2, 2, 3, 3});
    const engine::NetworkBudget patient(-1, 5000ms);
    std::optional<SharedFetches::Turn> held[2] = {fetches.TakeTurn(1, patient),
                                                  fetches.TakeTurn(1, patient)};
    ASSERT_TRUE(*held[0] && *held[1]);
    std::vector<int> order;
    std::mutex mutex;
    auto wait_as = [&](uint32_t requester) {
        return std::async(std::launch::async, [&, requester] {
            SharedFetches::Turn turn = fetches.TakeTurn(requester, patient);
            std::lock_guard lock(mutex);
            order.push_back(static_cast<int>(requester));
            return static_cast<bool>(turn);
        });
    };
    auto ones = wait_as(1);
    std::this_thread::sleep_for(50ms);
    auto twos = wait_as(2);
    std::this_thread::sleep_for(50ms);
    SharedFetches::Refusal refusal = SharedFetches::Refusal::kNone;
    EXPECT_FALSE(fetches.TakeTurn(3, engine::NetworkBudget(-1, 200ms), {}, &refusal));
    EXPECT_EQ(refusal, SharedFetches::Refusal::kSpent) << "its time ran out waiting";
    auto late = wait_as(3);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fetches.TakeTurn(4, patient, {}, &refusal));
    EXPECT_EQ(refusal, SharedFetches::Refusal::kQueueFull);

    held[0].reset();  // requester 1 holds one place, 2 and 3 none: 2 came first
    EXPECT_TRUE(twos.get());
    held[1].reset();
    EXPECT_TRUE(late.get());
    EXPECT_TRUE(ones.get());
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
}

// Callers with the same key while a fetch runs get its outcome without fetching; a caller with
// another key, or one after the fetch is over, fetches for itself.
TEST(SharedFetchesTest, EqualRequestsUnderWayShareOneFetch) {
    constexpr int kFollowers = 8;
    SharedFetches fetches({});
    const std::vector<uint8_t> key{1, 2, 3};
    std::atomic<int> fetched{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto slow_fetch = [&] {
        ++fetched;
        released.wait();
        engine::FetchOutcome outcome;
        outcome.code = engine::kResultGood;
        outcome.result.freshness = 42;
        return outcome;
    };
    bool leader_led = false;
    auto leader =
        std::async(std::launch::async, [&] { return fetches.Share(key, slow_fetch, &leader_led); });
    while (fetched == 0)
        std::this_thread::sleep_for(1ms);
    std::vector<std::future<engine::FetchOutcome>> followers;
    std::vector<char> led(kFollowers, 1);
    for (int i = 0; i < kFollowers; ++i)
        followers.push_back(std::async(std::launch::async, [&, i] {
            bool own = false;
            auto outcome = fetches.Share(key, slow_fetch, &own);
            led[i] = own;
            return outcome;
        }));
    bool other_led = false;
    auto other = fetches.Share(
        {9},
        [] {
            return engine::FetchOutcome{engine::kResultRevoked, {}, {}};
        },
        &other_led);
    EXPECT_TRUE(other_led);
    EXPECT_EQ(other.code, engine::kResultRevoked);
    // Give the followers time to join before the fetch lands; one that came late fetches for
    // itself, which the count below allows for.
    std::this_thread::sleep_for(100ms);
    release.set_value();
    EXPECT_EQ(leader.get().result.freshness, 42u);
    EXPECT_TRUE(leader_led);
    int followed = 0;
    for (int i = 0; i < kFollowers; ++i) {
        EXPECT_EQ(followers[i].get().result.freshness, 42u);
        followed += led[i] ? 0 : 1;
    }
    EXPECT_EQ(fetched, 1 + (kFollowers - followed));
    EXPECT_GT(followed, 0);

    bool again = false;
    fetches.Share(key, slow_fetch, &again);
    EXPECT_TRUE(again) << "a fetch that is over is not shared";
}

// Leaders whose clients keep going away never decide a follower's answer: each cut-short fetch
// is handed to a caller still waiting, until one fetches to the end.
TEST(SharedFetchesTest, AFetchCutShortForItsLeaderIsHandedToAFollower) {
    constexpr int kLeadersGone = 3;
    SharedFetches fetches({});
    const std::vector<uint8_t> key{4, 2};
    std::atomic<int> started{0};
    std::promise<void> follower_waits;
    std::shared_future<void> follower_joined = follower_waits.get_future().share();
    auto gone_fetch = [&] {
        ++started;
        follower_joined.wait();
        std::this_thread::sleep_for(20ms);
        engine::FetchOutcome cut;
        cut.code = engine::kResultUnknown;
        cut.result.flags = engine::result_flags::kNetworkError;
        cut.cut_short = true;
        return cut;
    };
    std::vector<std::future<engine::FetchOutcome>> leaders;
    std::vector<char> leader_led(kLeadersGone, 0);
    for (int i = 0; i < kLeadersGone; ++i) {
        leaders.push_back(std::async(std::launch::async, [&, i] {
            bool own = false;
            auto outcome = fetches.Share(key, gone_fetch, &own);
            leader_led[i] = own;
            return outcome;
        }));
    }
    while (started == 0)
        std::this_thread::sleep_for(1ms);
    std::atomic<int> follower_fetched{0};
    bool follower_led = false;
    auto follower = std::async(std::launch::async, [&] {
        return fetches.Share(
            key,
            [&] {
                ++follower_fetched;
                engine::FetchOutcome good;
                good.code = engine::kResultGood;
                return good;
            },
            &follower_led);
    });
    std::this_thread::sleep_for(50ms);
    follower_waits.set_value();

    const engine::FetchOutcome answer = follower.get();
    EXPECT_EQ(answer.code, engine::kResultGood);
    EXPECT_FALSE(answer.cut_short);
    EXPECT_TRUE(follower_led) << "the follower's own fetch gave its answer";
    EXPECT_EQ(follower_fetched, 1);
    for (int i = 0; i < kLeadersGone; ++i) {
        const engine::FetchOutcome outcome = leaders[i].get();
        // A caller that led and was cut short gets its own outcome; one that waited gets the
        // follower's answer or leads in its turn.
        if (outcome.cut_short)
            EXPECT_TRUE(leader_led[i]);
        else
            EXPECT_EQ(outcome.code, engine::kResultGood);
    }
}

}  // namespace
