// A responder that stops answering while the service is under load: its checks must not take
// the places that answers from the response cache need, the service must stop waiting for it
// once it keeps timing out, and it must be asked again as soon as it is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/channels/revocation_messages.h"
#include "common/channels/service_names.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/pipes/pipe_server.h"
#include "tests/service/revocation_round_trip.h"
#include "tests/service/service_process_fixture.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each wait on the responder ends after this (the users' SocketTimeout).
constexpr auto kSocketTimeout = 5s;
// Long enough for the first exchanges to time out (each within the engine's bound on one
// exchange) and for a while after.
constexpr auto kStall = 16s;
// Clients of uncached checks: more than the service has connections, each asking again soon
// after an answer, as a steady stream of new certificates would. All checks come from this
// process's user, as an application's do, so that user's share of the connections is at stake
// as well as the service's.
constexpr int kUncachedClients = platform::kMaxPipeConnections + 25;
constexpr auto kUncachedPause = 500ms;
constexpr auto kCachedPause = 50ms;
// Shorter than a time-out: an answer this late waited on the stopped responder. Far longer
// than a cached answer takes on a loaded machine.
constexpr auto kNoHang = 3s;
// Uncached checks that start this long after the first time-out find the responder known as
// down.
constexpr auto kTakenAsDown = 1s;
// Shorter than a time-out too: the responder's return is seen without waiting one out.
constexpr auto kRecovery = 4s;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Answer {
    Clock::duration started;  // after the stall began
    Clock::duration took;
    std::optional<uint32_t> error;  // dwError; none: no answer
};

class ResponderStallTest : public service_test::ServiceProcessTest {
  protected:
    void SetUp() override {
        ServiceProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto ca = stwtest::TestCa::CreateRoot(root_ / "stall-ca", "/CN=Stall Test Root/O=Stwk");
        ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
        stwtest::ResponderOptions options;
        options.port = stwtest::FreeTcpPort();
        stwtest::CertSpec spec;
        spec.aia_ocsp_url = "http://127.0.0.1:" + std::to_string(options.port) + "/";
        spec.subject = "/CN=Stall Cached/O=Stwk";
        cached_ = Request(ca.Issue("cached", spec).der, ca.self().der);
        spec.subject = "/CN=Stall Uncached/O=Stwk";
        uncached_ = Request(ca.Issue("uncached", spec).der, ca.self().der);
        stwtest::CertSpec signer;
        signer.subject = "/CN=Stall Test Responder/O=Stwk";
        signer.ocsp_signing = true;
        signer.ocsp_nocheck = true;
        ASSERT_TRUE(responder_.Start(ca, ca.Issue("responder", signer), options));
        settings::Settings system;
        system.SetMaxCacheLife(3600);
        system.SetTreatUnknownAsError(false);
        system.SetSocketTimeout(static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kSocketTimeout).count()));
        ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
        StartService();
    }
    void TearDown() override {
        responder_.Signal(SIGCONT);
        ServiceProcessTest::TearDown();
    }

    static std::vector<uint8_t> Request(const fs::path& subject, const fs::path& issuer) {
        common::RevocationRequest request;
        request.user_name = u"SYSTEM";
        request.profile_folder = u"N/A";
        request.subject = *platform::crypt::Certificate::FromDer(ReadAll(subject));
        request.issuer = *platform::crypt::Certificate::FromDer(ReadAll(issuer));
        return *request.Serialize();
    }
    // The dwError of the service's answer; none when there was no answer.
    static std::optional<uint32_t> Check(const std::vector<uint8_t>& body) {
        auto answer = stwtest::AskService(body);
        return answer ? std::optional(answer->status.dwError) : std::nullopt;
    }

    stwtest::OcspResponder responder_;
    std::vector<uint8_t> cached_;
    std::vector<uint8_t> uncached_;
};

TEST_F(ResponderStallTest, CachedAnswersGoOnWhileTheResponderIsStoppedAndItsReturnIsSeenAtOnce) {
    ASSERT_EQ(Check(cached_), 0u) << service_.output();

    responder_.Signal(SIGSTOP);
    const auto stalled = Clock::now();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Answer> uncached;
    std::vector<std::thread> clients;
    for (int i = 0; i < kUncachedClients; ++i) {
        // Spread evenly over the pause: a steady rate, not bursts.
        clients.emplace_back([&, i] {
            std::this_thread::sleep_for(kUncachedPause * i / kUncachedClients);
            while (!stop) {
                const auto began = Clock::now();
                const auto error = Check(uncached_);
                {
                    std::lock_guard lock(mutex);
                    uncached.push_back({began - stalled, Clock::now() - began, error});
                }
                if (!stop)
                    std::this_thread::sleep_for(kUncachedPause);
            }
        });
    }
    int cached = 0;
    while (Clock::now() - stalled < kStall) {
        const auto began = Clock::now();
        const auto error = Check(cached_);
        const auto took = Clock::now() - began;
        EXPECT_EQ(error, 0u) << "a cached check after " << (began - stalled) / 1ms << " ms";
        EXPECT_LT(took, kNoHang) << "a cached check after " << (began - stalled) / 1ms << " ms";
        ++cached;
        std::this_thread::sleep_for(kCachedPause);
    }
    EXPECT_GT(cached, 10);

    stop = true;
    responder_.Signal(SIGCONT);
    const auto resumed = Clock::now();
    std::optional<uint32_t> after;
    while (after != 0u && Clock::now() - resumed < 30s)
        after = Check(uncached_);
    const auto recovered = Clock::now() - resumed;
    EXPECT_EQ(after, 0u);
    EXPECT_LT(recovered, kRecovery);
    for (auto& client : clients)
        client.join();

    // The checks that waited out the time-out, and those that came once the responder was known
    // as down: these were answered at once, with what the time-outs answered.
    std::set<uint32_t> timed_out;
    auto first_time_out = Clock::duration::max();
    for (const Answer& answer : uncached) {
        // Every client is the same user: past that user's connections the service closes a new
        // one unanswered at once, which a loaded machine can reach. None may be left waiting.
        if (!answer.error) {
            EXPECT_LT(answer.took, kNoHang) << "an uncached check was left waiting unanswered";
            continue;
        }
        if (answer.took >= kSocketTimeout) {
            timed_out.insert(*answer.error);
            first_time_out = std::min(first_time_out, answer.started + answer.took);
        }
    }
    ASSERT_FALSE(timed_out.empty());
    // Once known as down, the responder is tried again by one exchange at a time: the request
    // that makes it waits; every other is answered at once.
    int known_down = 0;
    std::vector<const Answer*> retries;
    for (const Answer& answer : uncached) {
        if (!answer.error || answer.started < first_time_out + kTakenAsDown ||
            answer.started + answer.took > kStall)
            continue;
        ++known_down;
        if (answer.took >= kNoHang)
            retries.push_back(&answer);
        EXPECT_TRUE(timed_out.count(*answer.error))
            << std::hex << *answer.error << " after " << std::dec << answer.started / 1ms << " ms";
    }
    EXPECT_GT(known_down, kUncachedClients);
    std::sort(retries.begin(), retries.end(),
              [](const Answer* a, const Answer* b) { return a->started < b->started; });
    constexpr auto kClockSlack = 200ms;
    for (size_t i = 1; i < retries.size(); ++i) {
        EXPECT_GE(retries[i]->started + kClockSlack, retries[i - 1]->started + retries[i - 1]->took)
            << "two exchanges tried the stopped responder at once, after "
            << retries[i]->started / 1ms << " ms";
    }
}

}  // namespace
