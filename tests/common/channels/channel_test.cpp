/*
 * Drives the channel client against the fixture's in-process EchoServer, either directly through
 * CommClient or through the channel_peer tool run as a separate process, sometimes as another test
 * user. Each test gets a fresh TempRoot and EchoServer; server hooks such as HoldRepliesUntil and
 * ReplyWithRawBytes are set before Start. Results are checked on both sides: the client's exit
 * code, output or last_error, and the server's outcomes(), which these tests expect to hold one
 * entry per client served, in the order they were served.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "common/channels/comm_client.h"
#include "common/ipc/message_buffer.h"
#include "common/ipc/pipe_frame.h"
#include "tests/common/ipc/echo_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;

// The same name twice: the narrow form goes on the peer's command line, the UTF-16 form goes to
// the server and to CommClient.
constexpr char kChannel[] = "stwk-test-channel";
constexpr char16_t kChannel16[] = u"stwk-test-channel";

std::string Peer() {
    return stwtest::BuildTool("tests/common/channels/channel_peer");
}

class ChannelTest : public testing::Test {
  protected:
    stwtest::TempRoot root_;
    stwtest::EchoServer server_;
};

// Each peer runs under one user's identity through user->as(). Its echoed reply must carry that
// user's uid and login, and because the loop runs the peers one after another, outcomes must list
// alice first and then bob.
TEST_F(ChannelTest, EachPeerIsAnsweredUnderItsOwnIdentity) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    ASSERT_TRUE(server_.Start(kChannel16));
    for (const auto* user : {&alice, &bob}) {
        auto result =
            stwtest::RunCommand({Peer(), "ask", kChannel, "10000", user->login}, user->as());
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("uid=" + std::to_string(user->uid) + " text=" + user->login),
                  std::string::npos)
            << result.out;
    }
    const auto outcomes = server_.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].peer.uid, alice.uid);
    EXPECT_EQ(outcomes[0].peer.gid, alice.gid);
    EXPECT_EQ(outcomes[1].peer.uid, bob.uid);
}

TEST_F(ChannelTest, TwoHundredConcurrentClientsAreAllAnswered) {
    constexpr int kClients = 200;
    // No reply leaves before every request is in: all 200 are connected at once. They are all
    // one user's, so that user may hold every connection here.
    server_.HoldRepliesUntil(kClients);
    platform::PipeServer::Limits limits;
    limits.max_connections_per_user = limits.max_connections;
    ASSERT_TRUE(server_.Start(kChannel16, limits));
    auto result =
        stwtest::RunCommand({Peer(), "ask", kChannel, "60000", "many", std::to_string(kClients)});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("answered 200"), std::string::npos) << result.out;
    EXPECT_EQ(server_.outcomes().size(), static_cast<size_t>(kClients));
}

TEST_F(ChannelTest, AClientKilledMidFrameHarmsNobody) {
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    ASSERT_TRUE(server_.Start(kChannel16));
    stwtest::ChildProcess partial;
    // bob's peer writes a header promising 100 bytes followed by only 3 of them, then blocks
    // forever.
    ASSERT_TRUE(partial.Start({Peer(), "partial", kChannel}, bob.as()));
    // Waiting for "sent" makes the kill land after the partial frame has been written, so the
    // server is mid-read when the peer dies.
    ASSERT_TRUE(partial.WaitForOutput("sent", 20s)) << partial.output();
    partial.Signal(SIGKILL);
    ASSERT_TRUE(server_.WaitForOutcomes(1));
    // The dead client's single outcome records a failed frame read. The following ask proves the
    // server still accepts and answers a new client.
    EXPECT_EQ(server_.outcomes()[0].read_error, common::kMsgPipeFrameReadFailed);

    auto result = stwtest::RunCommand({Peer(), "ask", kChannel, "10000", "next"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(server_.host().IsListening());
}

TEST_F(ChannelTest, AClientStartedBeforeTheServerConnectsOnceItIsUp) {
    stwtest::ChildProcess early;
    // The 30 s budget covers the 1.5 s wait below plus server startup.
    ASSERT_TRUE(early.Start({Peer(), "ask", kChannel, "30000", "early"}));
    ASSERT_TRUE(early.WaitForOutput("connecting", 20s));
    // The client is polling for the ready event now; a second later the server comes up.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(server_.Start(kChannel16));
    EXPECT_TRUE(early.WaitForOutput("text=early", 60s)) << early.output();
    EXPECT_EQ(early.Wait(60s), 0) << early.output();
}

TEST_F(ChannelTest, WithoutAServerTheBudgetRunsOut) {
    common::CommClient client;
    // With no server, Connect uses up its 1500 ms budget and fails with the cannot-connect id.
    EXPECT_FALSE(client.Connect(kChannel16, 1500));
    EXPECT_EQ(client.last_error(), common::kMsgPipeClientCannotConnect);
    // A later connect on the same object is allowed.
    ASSERT_TRUE(server_.Start(kChannel16));
    EXPECT_TRUE(client.Connect(kChannel16, 10000)) << std::hex << client.last_error();
}

TEST_F(ChannelTest, MisuseIsReportedWithItsId) {
    common::CommClient client;
    uint8_t kind = 0;
    // A MessageBuffer string: a dword byte count of 4, then "hi" in UTF-16LE.
    const std::vector<uint8_t> body = {4, 0, 0, 0, 'h', 0, 'i', 0};
    // Before any Connect, Lock, Send and Receive each fail with the not-connected id. An empty
    // channel name is refused with its own id.
    EXPECT_FALSE(client.Lock());
    EXPECT_EQ(client.last_error(), common::kMsgCommClientNotConnected);
    EXPECT_FALSE(client.Send(body));
    EXPECT_EQ(client.last_error(), common::kMsgCommClientNotConnected);
    EXPECT_FALSE(client.Receive(&kind));
    EXPECT_EQ(client.last_error(), common::kMsgCommClientNotConnected);
    EXPECT_FALSE(client.Connect(u"", 1000));
    EXPECT_EQ(client.last_error(), common::kMsgCommClientNoName);

    ASSERT_TRUE(server_.Start(kChannel16));
    ASSERT_TRUE(client.Connect(kChannel16, 10000));
    EXPECT_FALSE(client.Connect(kChannel16, 10000));
    EXPECT_EQ(client.last_error(), common::kMsgCommClientAlreadyConnected);
    // The first connection is untouched.
    EXPECT_TRUE(client.Lock());
    // An empty body is refused at the frame layer. The same connection still carries the next
    // Send.
    EXPECT_FALSE(client.Send({}));
    EXPECT_EQ(client.last_error(), common::kMsgPipeFrameEmptyBody);
    ASSERT_TRUE(client.Send(body));
    auto reply = client.Receive(&kind);
    ASSERT_TRUE(reply);
    common::MessageBuffer in(*reply);
    uint32_t uid = 1, pid = 0;
    ASSERT_TRUE(in.GetDword(&uid) && in.GetDword(&pid));
    // The server reports the sender's process id, which here is this test process.
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(in.GetString(), u"hi");
}

TEST_F(ChannelTest, AnOverLongReplyIsRefused) {
    // The server answers any request with this fixed frame. Its header announces more than the
    // client will take, so Receive must fail with the no-memory id instead of reading on.
    server_.ReplyWithRawBytes({0, 0x01, 0x00, 0x10, 0x00, 'x'});
    ASSERT_TRUE(server_.Start(kChannel16));
    common::CommClient client;
    ASSERT_TRUE(client.Connect(kChannel16, 10000));
    ASSERT_TRUE(client.Send(std::vector<uint8_t>{0, 0, 0, 0}));
    uint8_t kind = 0;
    EXPECT_FALSE(client.Receive(&kind));
    EXPECT_EQ(client.last_error(), common::kMsgPipeFrameNoMemory);
}

}  // namespace
