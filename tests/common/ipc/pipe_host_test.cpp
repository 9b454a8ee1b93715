#include "common/ipc/pipe_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/pipe_frame.h"
#include "common/names/kernel_object_names.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_connector.h"
#include "tests/common/ipc/echo_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr char16_t kChannel[] = u"stwk-test-channel";

std::u16string PipePath() {
    return *common::MakePipePath(kChannel);
}

std::unique_ptr<platform::PipeConnection> RawClient() {
    platform::ErrorCode error = 0;
    auto connection = platform::PipeConnector::Connect(PipePath(), 10000, &error);
    EXPECT_TRUE(connection) << error;
    return connection;
}

Bytes EchoRequest(const std::u16string& text) {
    common::MessageBuffer request;
    request.PutString(text);
    return common::BuildPipeFrame(request.GetBytes());
}

// Reads the echo reply's text, or nullopt when the server closed instead.
std::optional<std::u16string> ReadEcho(platform::PipeConnection& connection) {
    uint8_t kind = 0;
    common::MessageId error = 0;
    auto body = common::ReadPipeMessage(connection, &kind, &error);
    if (!body) {
        return std::nullopt;
    }
    common::MessageBuffer in(*body);
    uint32_t uid = 0, pid = 0;
    if (!in.GetDword(&uid) || !in.GetDword(&pid)) {
        return std::nullopt;
    }
    return in.GetString();
}

size_t ThreadsOfThisProcess() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

class PipeHostTest : public testing::Test {
  protected:
    stwtest::TempRoot root_;
    stwtest::EchoServer server_;
};

TEST_F(PipeHostTest, StartNeedsAChannelAndAHandler) {
    common::PipeHost host;
    EXPECT_FALSE(host.Start(u"", [](auto) {}));
    EXPECT_EQ(host.last_error(), common::kMsgListenerNoPipeName);
    EXPECT_FALSE(host.Start(kChannel, nullptr));
    EXPECT_EQ(host.last_error(), common::kMsgListenerNoHandler);
    EXPECT_FALSE(host.IsListening());
}

TEST_F(PipeHostTest, ReadyEventIsSetWhileListeningAndStopEndsTheListener) {
    ASSERT_TRUE(server_.Start(kChannel));
    EXPECT_TRUE(server_.host().IsListening());
    EXPECT_EQ(server_.host().pipe_path(), u"\\\\.\\pipe\\stwk-test-channel");
    platform::ErrorCode error = 0;
    auto ready = platform::NamedEvent::Open(*common::MakeReadyEventName(PipePath()),
                                            platform::kSystemUid, &error);
    ASSERT_TRUE(ready) << error;
    EXPECT_EQ(ready->Wait(10000), platform::kWaitObject0);

    // Served back to back, and ready again after each.
    for (const char16_t* text : {u"one", u"two"}) {
        auto client = RawClient();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->WriteAll(EchoRequest(text), &error));
        EXPECT_EQ(ReadEcho(*client), text);
        EXPECT_EQ(ready->Wait(10000), platform::kWaitObject0);
    }

    server_.host().Stop();
    EXPECT_FALSE(server_.host().IsListening());
    EXPECT_EQ(ready->Wait(0), platform::kWaitTimeout);
    EXPECT_FALSE(platform::PipeConnector::Connect(PipePath(), 0, &error));
}

TEST_F(PipeHostTest, AFrameSplitAcrossManySmallWritesArrivesWhole) {
    ASSERT_TRUE(server_.Start(kChannel));
    auto client = RawClient();
    ASSERT_TRUE(client);
    const std::u16string text(300, u'z');
    platform::ErrorCode error = 0;
    for (uint8_t byte : EchoRequest(text)) {
        ASSERT_TRUE(client->WriteAll(std::span(&byte, 1), &error));
    }
    EXPECT_EQ(ReadEcho(*client), text);
}

struct BrokenRequest {
    const char* name;
    Bytes wire;
    common::MessageId error;
};

class BrokenRequestTest : public PipeHostTest, public testing::WithParamInterface<BrokenRequest> {};

TEST_P(BrokenRequestTest, HandlerReadFailsAndTheConnectionCloses) {
    ASSERT_TRUE(server_.Start(kChannel));
    {
        auto client = RawClient();
        ASSERT_TRUE(client);
        platform::ErrorCode error = 0;
        ASSERT_TRUE(client->WriteAll(GetParam().wire, &error));
        if (GetParam().error == common::kMsgPipeFrameReadFailed) {
            client.reset();  // the rest never comes
        } else {
            // The server refuses without reading on and closes; the client sees the end.
            uint8_t byte = 0;
            EXPECT_FALSE(client->ReadExact(std::span(&byte, 1), &error));
        }
    }
    ASSERT_TRUE(server_.WaitForOutcomes(1));
    EXPECT_EQ(server_.outcomes()[0].read_error, GetParam().error);

    // Nobody else is harmed.
    auto next = RawClient();
    ASSERT_TRUE(next);
    platform::ErrorCode error = 0;
    ASSERT_TRUE(next->WriteAll(EchoRequest(u"after"), &error));
    EXPECT_EQ(ReadEcho(*next), u"after");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenRequestTest,
    testing::Values(
        BrokenRequest{"nothing", {}, common::kMsgPipeFrameReadFailed},
        BrokenRequest{"short_header", {0, 8, 0}, common::kMsgPipeFrameReadFailed},
        BrokenRequest{
            "truncated_body", {0, 8, 0, 0, 0, 4, 0, 0, 0}, common::kMsgPipeFrameReadFailed},
        BrokenRequest{
            "over_long", {0, 0x01, 0x00, 0x20, 0x00, 1, 2, 3}, common::kMsgPipeFrameNoMemory},
        BrokenRequest{"huge", {0, 0xFF, 0xFF, 0xFF, 0xFF}, common::kMsgPipeFrameNoMemory}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PipeHostTest, IdleAndTricklingClientsAreCutOffAndTheListenerGoesOn) {
    platform::PipeServer::Limits limits;
    limits.io_timeout = 300ms;
    limits.max_connections = 4;
    ASSERT_TRUE(server_.Start(kChannel, limits));

    // More silent clients than the server has connections.
    std::vector<std::unique_ptr<platform::PipeConnection>> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(RawClient());
        ASSERT_TRUE(idle.back());
    }
    std::thread trickler([] {
        auto client = RawClient();
        platform::ErrorCode error = 0;
        for (uint8_t byte : EchoRequest(u"slow")) {
            if (!client->WriteAll(std::span(&byte, 1), &error)) {
                return;
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    ASSERT_TRUE(server_.WaitForOutcomes(13));
    trickler.join();
    for (const auto& outcome : server_.outcomes()) {
        EXPECT_EQ(outcome.read_error, common::kMsgPipeFrameReadFailed);
    }

    EXPECT_TRUE(server_.host().IsListening());
    auto client = RawClient();
    ASSERT_TRUE(client);
    platform::ErrorCode error = 0;
    ASSERT_TRUE(client->WriteAll(EchoRequest(u"served"), &error));
    EXPECT_EQ(ReadEcho(*client), u"served");
}

// Each slice of the body arrives well within the time limit, the whole frame does not: the
// limit is one for the frame, not one per piece read.
TEST_F(PipeHostTest, ABodySentSliceBySliceIsCutOffAtOneLimitForTheWholeFrame) {
    constexpr size_t kSlice = 64 * 1024;
    constexpr uint32_t kSlices = 4;
    platform::PipeServer::Limits limits;
    limits.io_timeout = 1000ms;
    ASSERT_TRUE(server_.Start(kChannel, limits));
    auto client = RawClient();
    ASSERT_TRUE(client);
    platform::ErrorCode error = 0;
    const uint32_t declared = kSlice * kSlices;
    const uint8_t header[] = {0, static_cast<uint8_t>(declared),
                              static_cast<uint8_t>(declared >> 8),
                              static_cast<uint8_t>(declared >> 16), 0};
    ASSERT_TRUE(client->WriteAll(header, &error));
    const Bytes slice(kSlice, 0x41);
    uint32_t sent = 0;
    while (sent < kSlices && client->WriteAll(slice, &error)) {
        ++sent;
        std::this_thread::sleep_for(600ms);
    }
    ASSERT_TRUE(server_.WaitForOutcomes(1));
    EXPECT_EQ(server_.outcomes()[0].read_error, common::kMsgPipeFrameReadFailed);
    EXPECT_LT(sent, kSlices) << "the service read on until the whole frame was in";
}

// A request that is all there when it is read is served by the thread that accepted it: no
// thread is started to take that thread's place at the socket. A client that a loaded machine
// holds up between its connect and its write is handed on rightly, so of several requests most,
// but not necessarily all, are served in place; a reader that took a request arriving whole for
// a slow one would serve none of them so.
TEST_F(PipeHostTest, ARequestThatArrivedWholeIsServedInPlace) {
    constexpr size_t kRequests = 8;
    ASSERT_TRUE(server_.Start(kChannel));
    platform::ErrorCode error = 0;
    for (size_t i = 0; i < kRequests; ++i) {
        const std::u16string text(i % 2 == 0 ? 5 : 800, u'x');
        auto client = RawClient();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->WriteAll(EchoRequest(text), &error));
        EXPECT_EQ(ReadEcho(*client), text);
    }
    ASSERT_TRUE(server_.WaitForOutcomes(kRequests));
    size_t in_place = 0;
    for (const auto& outcome : server_.outcomes())
        in_place += outcome.read_in_place ? 1 : 0;
    EXPECT_GT(in_place, 0u);
}

TEST_F(PipeHostTest, StoppingAndRestartingServesAgain) {
    ASSERT_TRUE(server_.Start(kChannel));
    server_.host().Stop();
    ASSERT_TRUE(server_.Start(kChannel));
    auto client = RawClient();
    ASSERT_TRUE(client);
    platform::ErrorCode error = 0;
    ASSERT_TRUE(client->WriteAll(EchoRequest(u"again"), &error));
    EXPECT_EQ(ReadEcho(*client), u"again");
}

TEST_F(PipeHostTest, ConnectionsServedAtOnceLeaveNoThreadBehindAfterStop) {
    const size_t before = ThreadsOfThisProcess();
    constexpr int kAtOnce = 8;
    // No reply leaves before every request is in: all of them are served at the same time.
    server_.HoldRepliesUntil(kAtOnce);
    ASSERT_TRUE(server_.Start(kChannel));
    std::vector<std::unique_ptr<platform::PipeConnection>> clients;
    platform::ErrorCode error = 0;
    for (int i = 0; i < kAtOnce; ++i) {
        clients.push_back(RawClient());
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(clients.back()->WriteAll(EchoRequest(u"together"), &error));
    }
    for (auto& client : clients) {
        EXPECT_EQ(ReadEcho(*client), u"together");
    }
    // Served one after the other now, by the workers that are left.
    for (int i = 0; i < 3; ++i) {
        auto client = RawClient();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->WriteAll(EchoRequest(u"next"), &error));
        EXPECT_EQ(ReadEcho(*client), u"next");
    }

    server_.host().Stop();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (ThreadsOfThisProcess() > before && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before) << "idle workers end with the listener";
}

// The uids of every thread of this process (each /proc task's "Uid:" line).
std::vector<std::string> ThreadUidLines() {
    std::vector<std::string> lines;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0)
                lines.push_back(line);
        }
    }
    return lines;
}

// A request that acts as its user and then hands its place at the socket on: the thread that
// takes the place starts as the process, and serves the next clients as the process.
TEST_F(PipeHostTest, AThreadTakingThePlaceOfAnImpersonatingOneStartsAsTheProcess) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    std::mutex mutex;
    std::vector<uid_t> served_as;
    common::PipeHost host;
    ASSERT_TRUE(host.Start(kChannel, [&](std::unique_ptr<platform::PipeConnection> connection) {
        {
            std::lock_guard lock(mutex);
            served_as.push_back(platform::ThreadEffectiveUid());
        }
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok());
        common::ListeningThreads::HandOff();
        platform::ErrorCode error = 0;
        const uint8_t reply = 1;
        connection->WriteAll(std::span(&reply, 1), &error);
    }));
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests; ++i) {
        auto client = RawClient();
        ASSERT_TRUE(client);
        platform::ErrorCode error = 0;
        ASSERT_TRUE(client->WriteAll(EchoRequest(u"x"), &error));
        uint8_t reply = 0;
        ASSERT_TRUE(client->ReadExact(std::span(&reply, 1), &error));
    }
    std::this_thread::sleep_for(100ms);
    const std::string alice_uid = std::to_string(alice.uid);
    for (const std::string& line : ThreadUidLines())
        EXPECT_EQ(line.find(alice_uid), std::string::npos) << line;
    host.Stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(served_as.size(), static_cast<size_t>(kRequests));
    for (uid_t uid : served_as)
        EXPECT_EQ(uid, 0u);
}

}  // namespace
