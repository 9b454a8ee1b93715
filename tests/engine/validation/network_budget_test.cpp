// The network time of one request: every wait ends by the request's deadline whatever the
// user's SocketTimeout says, and at once when the client the work is done for hangs up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "engine/validation/message_ids.h"
#include "engine/validation/network_budget.h"
#include "engine/validation/ocsp_client.h"
#include "engine/validation/responder_health.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "tests/engine/validation/validation_fixture.h"
#include "tests/support/loopback_servers.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;
using namespace engine::result_flags;
using Clock = std::chrono::steady_clock;
using stwtest::ScriptedHttpPeer;

// A peer that takes the connection and the request and never says a word.
constexpr ScriptedHttpPeer::Mode kSilent = ScriptedHttpPeer::Mode::kTrickle;

// Collects the first argument of each kOpensslError line. Lines without arguments are skipped
// rather than read.
std::vector<std::string> OpensslErrors(const RecordingLog& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        if (line.id == engine::msg::kOpensslError && !line.arguments.empty())
            lines.push_back(std::get<std::string>(line.arguments[0]));
    }
    return lines;
}

// One way of reaching the silent responders: by http or https, by IP or by host name, or through
// the first peer used as a proxy.
struct SilentCase {
    const char* name;
    const char* scheme;
    const char* host;
    bool through_proxy;
};

class SilentPeerTest : public ValidationTest, public ::testing::WithParamInterface<SilentCase> {};

// Two silent responders and a socket time-out of 24 days: the first takes the whole budget of
// the request, in the TLS handshake, through a proxy, or however it is reached, and the second
// is never asked.
TEST_P(SilentPeerTest, WaitsEndAtTheRequestDeadlineWhateverTheSocketTimeout) {
    const SilentCase& c = GetParam();
    ScriptedHttpPeer first(kSilent, ""), second(kSilent, "");
    auto leaf = Leaf("leaf");
    auto context = Context();
    context.enable_aia = false;
    // INT32_MAX milliseconds is about 24 days, far beyond the request's budget, so only the budget
    // can end the waits.
    context.socket_timeout = INT32_MAX;
    // Replaces the fixture's budget with 1.5 s and descriptor -1. The hang-up test below passes a
    // real socket in that place.
    network_ = engine::NetworkBudget(-1, 1500ms);
    std::vector<std::string> responders;
    for (const ScriptedHttpPeer* peer : {&first, &second})
        responders.push_back(std::string(c.scheme) + "://" + c.host + ":" +
                             std::to_string(peer->port()) + "/");
    if (c.through_proxy) {
        context.use_proxy = true;
        context.proxy_host_port =
            platform::Utf8ToUtf16("127.0.0.1:" + std::to_string(first.port()));
        // These names are served by no peer, so each connection goes to the proxy, which is the
        // silent first peer.
        responders = {"http://ocsp.example/a", "http://ocsp.example/b"};
    }

    const auto start = Clock::now();
    auto outcome = Validate(leaf, context, responders);
    // Ending under kMaxResponderExchange shows that the 1.5 s budget stopped the wait, not the
    // socket time-out.
    EXPECT_LT(Clock::now() - start, engine::kMaxResponderExchange);
    EXPECT_NE(outcome.result.code, engine::kResultGood);
    EXPECT_NE(outcome.result.flags & (kNoResponse | kNetworkError), 0u) << outcome.result.flags;
    EXPECT_EQ(first.accepted(), 1);
    EXPECT_EQ(second.accepted(), 0) << "the budget was spent before the second responder";
}

INSTANTIATE_TEST_SUITE_P(Table, SilentPeerTest,
                         ::testing::Values(SilentCase{"http", "http", "127.0.0.1", false},
                                           SilentCase{"tls_handshake", "https", "127.0.0.1", false},
                                           SilentCase{"host_name", "http", "localhost", false},
                                           SilentCase{"proxy", "http", "127.0.0.1", true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct HealthCase {
    const char* name;
    std::chrono::milliseconds request_budget;
    int32_t socket_timeout_ms;
    bool taken_as_down;
};

class ResponderEvidenceTest : public ValidationTest,
                              public ::testing::WithParamInterface<HealthCase> {};

// A silent responder is taken as down only when its exchange had its own full time-out; an
// exchange that its request's budget cut short tells nothing about it.
TEST_P(ResponderEvidenceTest, OnlyAnExchangeGivenItsOwnTimeOutTakesTheResponderDown) {
    const HealthCase& c = GetParam();
    ScriptedHttpPeer silent(kSilent, "");
    auto leaf = LoadCertificate(Leaf("leaf"));
    auto issuer = LoadCertificate(ca_->self());
    auto context = Context();
    context.enable_aia = false;
    context.socket_timeout = c.socket_timeout_ms;
    engine::ResponderHealth health;
    // The run gets the row's budget and its own health record, scoped as "route".
    engine::ValidationRun run(context, host_, engine::NetworkBudget(-1, c.request_budget));
    run.responders = &health;
    run.health_scope = "route";
    const std::vector<std::u16string> mapped{platform::Utf8ToUtf16(silent.url())};
    engine::ValidationResult result;
    auto subject = leaf.CopyX509();
    auto issuer_x509 = issuer.CopyX509();
    engine::RunOCSP(subject.get(), issuer_x509.get(), nullptr, run, mapped, result);
    EXPECT_EQ(silent.accepted(), 1);
    // Health is keyed by the scope followed by the URL.
    EXPECT_EQ(health.IsDown("route" + silent.url()), c.taken_as_down);
}

// In own_time_out, the 400 ms socket time-out runs out inside the 5000 ms budget, so the responder
// goes down. In cut_by_the_request, the 400 ms budget ends first, so nothing is learned about the
// responder.
INSTANTIATE_TEST_SUITE_P(Table, ResponderEvidenceTest,
                         ::testing::Values(HealthCase{"own_time_out", 5000ms, 400, true},
                                           HealthCase{"cut_by_the_request", 400ms, 5000, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ValidationTest, AClientThatHangsUpEndsTheWorkDoneForIt) {
    ScriptedHttpPeer first(kSilent, ""), second(kSilent, "");
    int pair[2];
    // service_end is the socket the budget watches. Closing client_end from another thread is the
    // client hanging up.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    platform::UniqueFd service_end(pair[0]);
    platform::UniqueFd client_end(pair[1]);
    auto leaf = Leaf("leaf");
    auto context = Context();
    context.enable_aia = false;
    context.socket_timeout = INT32_MAX;
    network_ = engine::NetworkBudget(service_end.get());
    // The client side closes after 300 ms, long before any time-out, so the validation must stop
    // because of the hang-up.
    std::thread client([&client_end] {
        std::this_thread::sleep_for(300ms);
        client_end.Close();
    });

    const auto start = Clock::now();
    auto outcome = Validate(leaf, context, {first.url(), second.url()});
    const auto took = Clock::now() - start;
    client.join();
    // Ending under kMaxResponderExchange, with the second responder never reached, shows that the
    // work was abandoned and did not wait out a time-out.
    EXPECT_LT(took, engine::kMaxResponderExchange) << "given up, not timed out";
    EXPECT_NE(outcome.result.code, engine::kResultGood);
    EXPECT_EQ(second.accepted(), 0);
    // The abandoned exchange must be reported in an OpenSSL error line that contains "exchange
    // abandoned".
    const auto errors = OpensslErrors(log_);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.find("exchange abandoned") != std::string::npos;
    })) << ::testing::PrintToString(errors);
}

}  // namespace
}  // namespace engine_test
