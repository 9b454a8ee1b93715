// A hostile local user against the running service: whatever he does with his own settings,
// his own peers and his own connections, the other users are answered truly and promptly.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/validation/responder_health.h"
#include "platform/pipes/pipe_server.h"
#include "tests/service/service_process_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using service_test::Name;
using stwtest::ScriptedHttpPeer;

constexpr char kGood[] = "error=0x00000000";
constexpr char kRevokedKeyCompromise[] = "error=0x80092010 reason=1";
// How long a victim may wait for an answer while the attack runs.
constexpr auto kPrompt = 5s;

// Alice is the victim, Bob the hostile user; a CA whose certificates name a real responder in
// their AIA, trusted by the machine, has issued "good" and "revoked" (keyCompromise, once
// RevokeAndStartResponder ran).
class HostileUserTest : public service_test::ServiceProcessTest {
  protected:
    void SetUp() override {
        ServiceProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (auto [user, login] :
             {std::pair{&alice_, stwtest::kUserAlice}, std::pair{&bob_, stwtest::kUserBob}}) {
            std::string why;
            *user = stwtest::EnsureTestUser(login, &why);
            if (!*user)
                GTEST_SKIP() << "needs test user " << login << ": " << why;
            stwtest::PrepareHomeUnderRoot(**user);
        }
        SetUpResponderCa();
    }
    void SetUpResponderCa() {
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "ocsp-ca", "/CN=Hostile Test Root/O=Stwk"));
        ASSERT_TRUE(stwtest::TrustInMachineRoot(ca_->self().der));
        responder_port_ = stwtest::FreeTcpPort();
        good_ = Issue("good");
        revoked_ = Issue("revoked");
        stwtest::CertSpec signer_spec;
        signer_spec.subject = "/CN=Hostile Test Responder/O=Stwk";
        signer_spec.ocsp_signing = true;
        signer_spec.ocsp_nocheck = true;
        signer_ = ca_->Issue("responder", signer_spec);
        Publish(ca_->self(), "ocsp-root.der");
    }
    // The responder reads the CA's database once, at its start.
    void RevokeAndStartResponder() {
        ca_->Revoke(revoked_, "keyCompromise");
        stwtest::ResponderOptions options;
        options.port = responder_port_;
        ASSERT_TRUE(responder_.Start(*ca_, signer_, options));
    }
    std::string ResponderUrl() const {
        return "http://127.0.0.1:" + std::to_string(responder_port_) + "/";
    }
    // Issued with the OCSP responders `urls` in its AIA, in order (the real responder when none
    // is given).
    stwtest::IssuedCert Issue(const std::string& name, std::vector<std::string> urls = {}) {
        if (urls.empty())
            urls.push_back(ResponderUrl());
        stwtest::CertSpec spec;
        spec.subject = "/CN=" + name + "/O=Stwk";
        std::string access = "authorityInfoAccess = ";
        for (size_t i = 0; i < urls.size(); ++i)
            access += (i == 0 ? "OCSP;URI:" : ",OCSP;URI:") + urls[i];
        spec.extra_extensions.push_back(access);
        auto cert = ca_->Issue(name, spec);
        Publish(cert, name + ".der");
        return cert;
    }
    void Publish(const stwtest::IssuedCert& cert, const std::string& file) {
        fs::copy_file(cert.der, certs_ / file);
        fs::permissions(certs_ / file, fs::perms(0644));
    }

    // The user's own settings, written by the user into her own registry.
    void OwnSettings(const stwtest::TestUser& user, std::vector<std::string> values) {
        values.insert(values.begin(), "own-settings");
        auto written = Client(user, values);
        ASSERT_EQ(written.exit_code, 0) << written.err;
    }

    struct Answer {
        std::string text;
        Clock::duration took;
    };
    // Asks about certs_/<name>.der, issued by the responder CA: as `as` for that user, or as
    // root for SYSTEM.
    Answer Ask(std::optional<stwtest::TestUser> as, const std::string& name) {
        const auto start = Clock::now();
        auto result =
            Client(as, {"revoke", as ? Name(as->uid) : "SYSTEM", "self", "/home",
                        (certs_ / (name + ".der")).string(), (certs_ / "ocsp-root.der").string()});
        return {result.out + result.err, Clock::now() - start};
    }
    // The victims' answers are true and prompt.
    void ExpectVictimsServed(const stwtest::TestUser& victim) {
        for (auto [who, name, expected] :
             {std::tuple{std::optional(victim), "good", kGood},
              std::tuple{std::optional<stwtest::TestUser>(), "revoked", kRevokedKeyCompromise}}) {
            const Answer answer = Ask(who, name);
            EXPECT_NE(answer.text.find(expected), std::string::npos)
                << (who ? who->login : "SYSTEM") << " about " << name << ": " << answer.text;
            EXPECT_LT(answer.took, kPrompt) << (who ? who->login : "SYSTEM") << " waited";
        }
    }
    // A check of certs_/<name>.der under way as `as` (root for SYSTEM); its reply is its output.
    stwtest::ChildProcess AskLater(std::optional<stwtest::TestUser> as, const std::string& name) {
        stwtest::ChildProcess client;
        EXPECT_TRUE(
            client.Start({stwtest::BuildTool("tests/service/service_client"), "revoke",
                          as ? Name(as->uid) : "SYSTEM", "self", "/home",
                          (certs_ / (name + ".der")).string(), (certs_ / "ocsp-root.der").string()},
                         as ? std::optional(as->as()) : std::nullopt));
        return client;
    }
    stwtest::ChildProcess Misbehave(const stwtest::TestUser& as, std::vector<std::string> args) {
        args.insert(args.begin(), stwtest::BuildTool("tests/service/service_client"));
        stwtest::ChildProcess client;
        EXPECT_TRUE(client.Start(args, as.as()));
        EXPECT_TRUE(client.WaitForOutput("opened", 30s)) << client.output();
        return client;
    }

    std::optional<stwtest::TestUser> alice_, bob_;
    std::optional<stwtest::TestCa> ca_;
    int responder_port_ = 0;
    stwtest::IssuedCert good_, revoked_, signer_;
    stwtest::OcspResponder responder_;
};

// Bob points his own settings at a proxy of his that replays an answer captured while the
// certificate was still good, and accepts it at any age; the responder now says revoked. Bob is
// told what he asked for; nobody else ever is.
TEST_F(HostileUserTest, AReplayedGoodAnswerThroughOneUsersProxyNeverReachesAnotherUser) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    std::string captured;
    {
        stwtest::OcspResponder before;
        ASSERT_TRUE(before.Start(*ca_, signer_));
        captured = stwtest::CaptureOcspResponse(*ca_, revoked_, before.url());
        ASSERT_FALSE(captured.empty());
    }
    RevokeAndStartResponder();
    ScriptedHttpPeer proxy(ScriptedHttpPeer::Mode::kReplay, stwtest::OcspHttpReply(captured));
    StartService();
    OwnSettings(bob,
                {"UseProxy=1", "ProxyHost=127.0.0.1", "ProxyPort=" + std::to_string(proxy.port()),
                 "MaxResponderSkew=100000000", "MaxCacheLife=3600"});

    EXPECT_NE(Ask(bob, "revoked").text.find(kGood), std::string::npos) << "bob's own choice";
    EXPECT_EQ(proxy.accepted(), 1);
    for (int round = 0; round < 2; ++round) {  // from the responder, then from the cache
        const Answer answer = Ask(alice, "revoked");
        EXPECT_NE(answer.text.find(kRevokedKeyCompromise), std::string::npos) << answer.text;
    }
    const Answer system = Ask(std::nullopt, "revoked");
    EXPECT_NE(system.text.find(kRevokedKeyCompromise), std::string::npos) << system.text;
    EXPECT_NE(Ask(bob, "revoked").text.find(kGood), std::string::npos);
    EXPECT_NE(Ask(alice, "revoked").text.find(kRevokedKeyCompromise), std::string::npos);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// Bob's default responder is a peer of his that sends a byte every two seconds, his socket
// time-out 24 days, and he opens more connections than the service has. The service gives him his
// share, ends each of his requests by the request deadline, drops the work of a client of his
// that went away, and serves everybody else meanwhile.
TEST_F(HostileUserTest, ASlowResponderAndAFloodOfConnectionsFromOneUserLeaveOthersServed) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    RevokeAndStartResponder();
    ScriptedHttpPeer trickler(ScriptedHttpPeer::Mode::kTrickle,
                              "HTTP/1.0 200 OK\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n",
                              2000ms);
    StartService();
    OwnSettings(bob, {"EnableAIA=0", "EnableDefaultResponder=1",
                      "DefaultResponderURL=" + trickler.url(), "SocketTimeout=0x7fffffff"});
    const auto share = static_cast<int>(platform::kMaxPipeConnectionsPerUser);
    const std::string leaf = (certs_ / "leaf.der").string();
    const std::string root = (certs_ / "root.der").string();

    // More than every slot of the service: were they all his, nobody else would get in.
    const int flooding = static_cast<int>(platform::kMaxPipeConnections) + 45;
    auto flood = Misbehave(bob, {"hold", std::to_string(flooding), leaf, root, "60"});
    EXPECT_TRUE(stwtest::Eventually([&] { return trickler.open() >= 1; }, 30s)) << trickler.open();
    ExpectVictimsServed(alice);
    ASSERT_TRUE(flood.WaitForOutput("waiting=", 60s)) << flood.output();
    // Each of his connections was answered (his own responder failed him) or closed unanswered,
    // none was left waiting, and at least his share was answered. His requests are for one
    // certificate, so they share their exchanges with his responder.
    std::smatch counts;
    const std::string flood_report = flood.output();
    ASSERT_TRUE(std::regex_search(flood_report, counts,
                                  std::regex("replied=([0-9]+) closed=([0-9]+) waiting=0")))
        << flood_report;
    EXPECT_EQ(std::stoi(counts[1]) + std::stoi(counts[2]), flooding) << flood_report;
    EXPECT_GE(std::stoi(counts[1]), share) << flood_report;
    EXPECT_LE(trickler.most_open(), share);

    // A client that goes away takes its work with it: the responder's connection closes long
    // before the exchange deadline. After the back-off the responder is tried again, by one
    // exchange for all of this client's requests.
    std::this_thread::sleep_for(engine::kDownRetryAfter + 500ms);
    auto gone = Misbehave(bob, {"hold", "20", leaf, root, "60"});
    ASSERT_TRUE(stwtest::Eventually([&] { return trickler.open() == 1; }, 30s)) << trickler.open();
    gone.Kill();
    const auto killed = Clock::now();
    EXPECT_TRUE(stwtest::Eventually([&] { return trickler.open() == 0; }, 30s)) << trickler.open();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(5)) << "abandoned, not timed out";

    ExpectVictimsServed(alice);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// Bob opens more connections than the service has and sends each a 1 MiB request a slice every five
// seconds, each slice well within the frame time limit; then malformed frames. Each of his
// frames is cut off at one limit for the whole frame, and everybody else is served meanwhile.
TEST_F(HostileUserTest, TricklingAndMalformedFramesFromOneUserLeaveOthersServed) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    RevokeAndStartResponder();
    StartService();

    auto trickle = Misbehave(bob, {"trickle", "300", "40"});
    ExpectVictimsServed(alice);
    ASSERT_TRUE(trickle.WaitForOutput("slowest_close_ms=", 60s)) << trickle.output();
    // Cut off by the frame limit (10 s), not after the whole megabyte (80 s).
    std::smatch parts;
    const std::string report = trickle.output();
    ASSERT_TRUE(
        std::regex_search(report, parts, std::regex("closed=300 open=0 slowest_close_ms=([0-9]+)")))
        << report;
    EXPECT_LT(std::stol(parts[1].str()), 30000) << report;

    for (const char* frame : {"00FFFFFFFF", "00040000000102030400", "0001000000FF"}) {
        auto raw = Client(bob, {"raw", frame});
        EXPECT_NE(raw.out.find("closed"), std::string::npos) << frame << ": " << raw.out;
    }
    ExpectVictimsServed(alice);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// The ids of each thread of `pid` (the "Uid:", "Gid:" and "Groups:" lines of its tasks) that
// name any of `ids` as a whole number.
std::vector<std::string> ThreadsCarrying(pid_t pid, const std::vector<unsigned>& ids) {
    std::vector<std::string> found;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : fs::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) != 0 && line.rfind("Gid:", 0) != 0 &&
                line.rfind("Groups:", 0) != 0)
                continue;
            std::istringstream words(line.substr(line.find(':') + 1));
            for (unsigned id = 0; words >> id;) {
                if (std::find(ids.begin(), ids.end(), id) != ids.end())
                    found.push_back(task.path().filename().string() + " " + line);
            }
        }
    }
    return found;
}

// Two honest users and SYSTEM check certificates every way a check can go: from the responder,
// from the cache, failing on the network, and given up by a client that hangs up. Afterwards no
// thread of the service carries a user's ids, and a user whose settings differ from the defaults
// is still answered by her own settings.
TEST_F(HostileUserTest, NoServiceThreadKeepsTheIdentityOfAUserItServed) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    ScriptedHttpPeer silent(ScriptedHttpPeer::Mode::kTrickle, "");
    Issue("unreachable", {"http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/"});
    Issue("silent", {silent.url()});
    RevokeAndStartResponder();
    StartService();
    // Unknown answers stay unknown for alice; the defaults would make them revoked (reason 0).
    OwnSettings(alice, {"TreatUnknownAsError=0"});
    const std::string alice_unreachable = Ask(alice, "unreachable").text;
    ASSERT_EQ(alice_unreachable.find("error=0x80092010"), std::string::npos) << alice_unreachable;

    for (int round = 0; round < 3; ++round) {
        for (const std::optional<stwtest::TestUser>& who :
             {std::optional(alice), std::optional(bob), std::optional<stwtest::TestUser>()}) {
            Ask(who, "good");
            Ask(who, "revoked");
            Ask(who, "unreachable");
            auto gone = AskLater(who, "silent");
            std::this_thread::sleep_for(200ms);
            gone.Kill();
        }
    }
    std::this_thread::sleep_for(500ms);
    const auto carrying = ThreadsCarrying(service_.pid(), {alice.uid, alice.gid, bob.uid, bob.gid});
    EXPECT_TRUE(carrying.empty()) << ::testing::PrintToString(carrying);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ask(alice, "unreachable").text, alice_unreachable) << "her own settings";
        EXPECT_NE(Ask(bob, "unreachable").text.find("error=0x80092010 reason=0"), std::string::npos)
            << "his are the defaults";
    }
    ExpectVictimsServed(alice);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// Alice and bob ask about the same certificate under the same settings while the responder is
// held up, so they share one exchange; bob leads it and hangs up, again and again. Alice gets
// the responder's true answer.
TEST_F(HostileUserTest, ALeaderThatHangsUpNeverDecidesTheAnswerOfThoseSharingItsExchange) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    RevokeAndStartResponder();
    StartService();
    responder_.Signal(SIGSTOP);
    auto leader = AskLater(bob, "revoked");
    std::this_thread::sleep_for(300ms);
    auto follower = AskLater(alice, "revoked");
    std::this_thread::sleep_for(300ms);
    for (int round = 0; round < 3; ++round) {
        leader.Kill();
        leader = AskLater(bob, "revoked");
        std::this_thread::sleep_for(300ms);
    }
    leader.Kill();
    std::this_thread::sleep_for(300ms);
    responder_.Signal(SIGCONT);
    ASSERT_TRUE(follower.WaitForOutput("error=", 20s)) << follower.output();
    EXPECT_NE(follower.output().find(kRevokedKeyCompromise), std::string::npos)
        << follower.output();
    ExpectVictimsServed(alice);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// Bob's own certificate names his slow server first and the real responder last, so his request
// spends most of its time before the real responder is asked, and that exchange is cut short by
// the request's deadline while the responder happens to be held up. That is no evidence against
// the responder: alice, with the same settings, is answered by it at once afterwards.
TEST_F(HostileUserTest, AnExchangeCutShortByItsRequestsDeadlineNeverTakesTheResponderDown) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    // A byte a second: each wait is short of the time-out, so the slow server holds an exchange
    // for as long as one may take.
    ScriptedHttpPeer slow(ScriptedHttpPeer::Mode::kTrickle, "HTTP/1.0 200 OK\r\nX-Slow: aaaaaaaaaa",
                          1000ms);
    Issue("bobs", {slow.url(), ResponderUrl()});
    RevokeAndStartResponder();
    StartService();
    // The same settings for both (so one view of the responders' health), with a time-out longer
    // than what bob's request has left for the real responder.
    for (const stwtest::TestUser* user : {&alice, &bob})
        OwnSettings(*user, {"SocketTimeout=8000"});
    auto bobs = AskLater(bob, "bobs");
    ASSERT_TRUE(stwtest::Eventually([&] { return slow.accepted() == 1; }, 10s));
    std::this_thread::sleep_for(5s);
    responder_.Signal(SIGSTOP);
    EXPECT_TRUE(bobs.WaitForOutput("error=", 30s)) << bobs.output();
    responder_.Signal(SIGCONT);
    const Answer answer = Ask(alice, "good");
    EXPECT_NE(answer.text.find(kGood), std::string::npos) << answer.text;
    EXPECT_LT(answer.took, kPrompt);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// Bob takes nothing from the cache older than a second; alice's answers, stored under her own
// settings, stay in the cache for their own life, whatever bob looks up meanwhile.
TEST_F(HostileUserTest, OneUsersShortCacheLifeLeavesTheOthersCachedAnswers) {
    const stwtest::TestUser& alice = *alice_;
    const stwtest::TestUser& bob = *bob_;
    RevokeAndStartResponder();
    StartService();
    OwnSettings(alice, {"MaxCacheLife=3600"});
    OwnSettings(bob, {"MaxCacheLife=1"});
    ASSERT_NE(Ask(alice, "good").text.find(kGood), std::string::npos);
    std::this_thread::sleep_for(2500ms);
    // Not alice's certificate: bob's own answer about it would refill the cache.
    Ask(bob, "revoked");
    // From the cache, or not at all: the responder no longer answers.
    responder_.Signal(SIGSTOP);
    const Answer cached = Ask(alice, "good");
    responder_.Signal(SIGCONT);
    EXPECT_NE(cached.text.find(kGood), std::string::npos) << cached.text;
    EXPECT_LT(cached.took, kPrompt);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// One user checks many distinct good certificates at once: more than her share of the places on
// the network (31), fewer than her share of the channel's connections. The responder is held up
// until every request is in, so they all wait together. Each is answered good: a lack of places
// is no answer about a certificate. One program sends them all, so that the machine is busy
// with the requests and not with starting programs.
TEST_F(HostileUserTest, ManyConcurrentChecksOfOneUserAreAllAnsweredTruly) {
    constexpr int kChecks = 48;
    static_assert(kChecks > platform::kMaxPipeConnectionsPerUser / 2 &&
                  kChecks < platform::kMaxPipeConnectionsPerUser);
    std::vector<std::string> args{stwtest::BuildTool("tests/service/service_client"), "each",
                                  (certs_ / "ocsp-root.der").string(), "60"};
    for (int i = 0; i < kChecks; ++i) {
        Issue("many" + std::to_string(i));
        args.push_back((certs_ / ("many" + std::to_string(i) + ".der")).string());
    }
    RevokeAndStartResponder();
    StartService();
    responder_.Signal(SIGSTOP);
    stwtest::ChildProcess checks;
    ASSERT_TRUE(checks.Start(args, alice_->as()));
    EXPECT_TRUE(checks.WaitForOutput("sent", 30s)) << checks.output();
    std::this_thread::sleep_for(1s);
    responder_.Signal(SIGCONT);
    ASSERT_TRUE(checks.WaitForOutput("done", 90s)) << checks.output();
    for (int i = 0; i < kChecks; ++i) {
        const std::string line = "many" + std::to_string(i) + ".der: " + kGood;
        EXPECT_NE(checks.output().find(line), std::string::npos) << line << "\n" << checks.output();
    }
    EXPECT_EQ(StopService(), 0) << service_.output();
}

}  // namespace
