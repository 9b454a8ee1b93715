/*
 * Exercises the pipe layer. PipeSocketPath maps pipe names to sockets in the pipe folder,
 * PipeServer listens and accepts within its Limits, PipeConnector connects within a time budget,
 * and the common framing reads and writes messages over a PipeConnection. TestServer runs an
 * accept loop on one thread and a worker per connection; each worker reads one frame, records the
 * peer and any failure under a shared mutex, and answers with 28 bytes. RoundTrip is a
 * well-behaved client, while RawConnect and Frame build clients that misbehave. Tests acting as
 * another user need root, a test user, and socat as the client.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ipc/pipe_frame.h"
#include "common/ipc/pipe_messages.h"
#include "platform/pipes/pipe_connector.h"
#include "platform/pipes/pipe_path.h"
#include "platform/pipes/pipe_server.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using platform::ErrorCode;
using platform::PipeConnection;
using platform::PipeConnector;
using platform::PipeServer;
using std::chrono::milliseconds;

constexpr char16_t kPipe[] = u"\\\\.\\pipe\\stwk-capi-channel";
// Request and reply sizes are linked: a 1024-byte request is answered with "served 1024", padded
// with dots to 28 bytes.
constexpr size_t kRequestSize = 1024;
constexpr size_t kReplySize = 28;

// Builds a frame by hand: byte 0 stays 0, which readers report as kind 0; bytes 1–4 hold
// `declared` with the least significant byte first; the body follows. `declared` can differ from
// the body's size, so a header may announce more than is sent. For example, declared 1024 gives
// the bytes 00 00 04 00 00.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& body, uint32_t declared) {
    std::vector<uint8_t> frame(5 + body.size());
    for (int i = 0; i < 4; ++i)
        frame[1 + i] = static_cast<uint8_t>(declared >> (8 * i));
    for (size_t i = 0; i < body.size(); ++i)
        frame[5 + i] = body[i];
    return frame;
}

// A channel server as the service runs one: an accept loop and a thread per connection that
// reads one frame and answers with a 28-byte reply naming the request's size.
class TestServer {
  public:
    // The loop thread starts only when Listen succeeded; on failure the EXPECT marks the test and
    // the destructor has nothing to stop or join.
    explicit TestServer(PipeServer::Limits limits = {}) {
        ErrorCode error = 0;
        server_ = PipeServer::Listen(kPipe, limits, &error);
        EXPECT_TRUE(server_) << error;
        if (server_)
            listener_ = std::thread([this] { Loop(); });
    }
    ~TestServer() {
        // Stop comes first so that Accept returns null and Loop ends; once the listener is joined
        // no new worker can be added, so the swap below catches every worker.
        if (server_)
            server_->Stop();
        if (listener_.joinable())
            listener_.join();
        // Joined without the lock: a worker still running takes it to record its outcome.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers)
            worker.join();
    }

    // Each accessor copies under the lock, because workers write these fields while tests read
    // them.
    std::vector<ErrorCode> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    platform::PeerCredentials last_peer() {
        std::lock_guard lock(mutex_);
        return last_peer_;
    }
    std::string last_peer_exe() {
        std::lock_guard lock(mutex_);
        return last_peer_exe_;
    }
    // Counts replies written in full; it is atomic because workers increment it outside the mutex.
    std::atomic<int> served{0};

  private:
    void Loop() {
        ErrorCode error = 0;
        // Each accepted connection moves into a worker of its own; the loop ends when Accept
        // returns null, which happens after Stop. The lock guards workers_ against the
        // destructor's swap.
        while (auto connection = server_->Accept(&error)) {
            std::lock_guard lock(mutex_);
            workers_.emplace_back(
                [this, c = std::move(connection)]() mutable { Serve(std::move(c)); });
        }
    }
    void Serve(std::unique_ptr<PipeConnection> connection) {
        uint8_t kind = 0xFF;
        common::MessageId failed = 0;
        common::ConnectionStream stream(*connection);
        // ConnectionStream wraps the connection so that ReadPipeFrame's failures leave a
        // connection-level error in the stream, apart from `failed`.
        auto body = common::ReadPipeFrame(stream, &kind, &failed);
        {
            std::lock_guard lock(mutex_);
            // The peer is recorded before the frame is checked, so tests see it even for
            // connections that fail.
            last_peer_ = connection->peer();
            char exe[256] = {};
            std::string link = "/proc/" + std::to_string(last_peer_.pid) + "/exe";
            // readlink does not add a terminator, so its return value is used as the length, and
            // one byte of the buffer stays unused.
            ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
            last_peer_exe_ = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
            if (!body) {
                // The connection's own error where it had one, else the frame's.
                failures_.push_back(stream.error() != platform::kErrorSuccess ? stream.error()
                                                                              : failed);
                // Returning from inside the block still releases the mutex through the guard, and
                // no reply is sent for a failed frame.
                return;
            }
        }
        // For a 1024-byte body, "served 1024" has 11 characters and is padded with 17 dots to the
        // 28-byte reply.
        std::string text = "served " + std::to_string(body->size());
        text.resize(kReplySize, '.');
        std::vector<uint8_t> reply(text.begin(), text.end());
        if (common::WritePipeMessage(*connection, reply, &failed))
            ++served;
    }

    std::unique_ptr<PipeServer> server_;
    std::thread listener_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<ErrorCode> failures_;
    platform::PeerCredentials last_peer_;
    std::string last_peer_exe_;
};

// Returns the reply text, or a string naming the stage that failed with its code, so a failed
// comparison shows where the round trip broke.
std::string RoundTrip(uint32_t budget_ms = 10000) {
    ErrorCode error = 0;
    auto connection = PipeConnector::Connect(kPipe, budget_ms, &error);
    if (!connection)
        return "connect error " + std::to_string(error);
    std::vector<uint8_t> request(kRequestSize, 0x5A);
    common::MessageId failed = 0;
    if (!common::WritePipeMessage(*connection, request, &failed))
        return "write error " + std::to_string(failed);
    uint8_t kind = 0xFF;
    auto reply = common::ReadPipeMessage(*connection, &kind, &failed);
    if (!reply)
        return "read error " + std::to_string(failed);
    return std::string(reply->begin(), reply->end());
}

const std::string kExpectedReply = "served 1024.................";

// A raw client socket, for clients that misbehave.
int RawConnect() {
    // Goes around PipeConnector so a test can send raw bytes or nothing at all. The zeroed address
    // keeps sun_path terminated after strncpy, and the descriptor is returned even if connect
    // fails.
    ErrorCode error = 0;
    auto path = platform::PipeSocketPath(kPipe, &error);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// True when the server closes the connection (end of data) within the limit.
bool ClosedByServerWithin(int fd, milliseconds limit) {
    struct pollfd pfd {
        fd, POLLIN, 0
    };
    // A timeout or any event other than readable gives false; a recv of 0 means the server closed
    // in order, while data or an error also gives false.
    if (poll(&pfd, 1, static_cast<int>(limit.count())) != 1)
        return false;
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
}

class Pipes : public ::testing::Test {
  protected:
    // A server on kPipe with one client connected to it: both ends of that connection.
    struct Pair {
        std::unique_ptr<PipeServer> server;
        std::unique_ptr<platform::PipeConnection> client;
        std::unique_ptr<platform::PipeConnection> connection;
    };
    // Connect comes before Accept: the listening socket queues the client, so Accept then finds it
    // at once. Any member may be null if a step failed, so callers check all three.
    static Pair ConnectedPair() {
        Pair pair;
        ErrorCode error = 0;
        pair.server = PipeServer::Listen(kPipe, &error);
        if (pair.server) {
            pair.client = PipeConnector::Connect(kPipe, 1000, &error);
            pair.connection = pair.server->Accept(&error);
        }
        return pair;
    }

    stwtest::TempRoot root_;
};

TEST(PipePaths, MapOntoSocketsInThePipeFolder) {
    stwtest::TempRoot root;
    ErrorCode error = 0;
    // "\\.\pipe\" is dropped and the rest becomes the socket's file name; the prefix matches
    // regardless of case ("PIPE"), and inner backslashes become dots.
    EXPECT_EQ(platform::PipeSocketPath(kPipe, &error),
              platform::PipeFolder() / "stwk-capi-channel");
    EXPECT_EQ(platform::PipeSocketPath(u"\\\\.\\PIPE\\a\\b", &error),
              platform::PipeFolder() / "a.b");
    // Refused with kErrorBadPathname: empty, prefix only, no prefix, a host other than ".", "..",
    // a slash, and a 200-character name.
    for (const std::u16string& bad : std::vector<std::u16string>{
             u"", u"\\\\.\\pipe\\", u"stwk-capi-channel", u"\\\\host\\pipe\\x", u"\\\\.\\pipe\\..",
             u"\\\\.\\pipe\\a/b", u"\\\\.\\pipe\\" + std::u16string(200, u'x')}) {
        EXPECT_FALSE(platform::PipeSocketPath(bad, &error)) << platform::Utf16ToUtf8(bad);
        EXPECT_EQ(error, platform::kErrorBadPathname);
    }
}

TEST_F(Pipes, RoundTripCarriesThePeersIdentity) {
    TestServer server;
    EXPECT_EQ(RoundTrip(), kExpectedReply);
    // The client runs in this process, so the peer's pid, uid and gid must equal this process's
    // pid and effective ids.
    EXPECT_EQ(server.last_peer().pid, getpid());
    EXPECT_EQ(server.last_peer().uid, geteuid());
    EXPECT_EQ(server.last_peer().gid, getegid());
}

TEST_F(Pipes, PeerIdentityOfAnotherUsersClientIsWhatTheKernelSays) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    TestServer server;
    ErrorCode error = 0;
    const auto path = platform::PipeSocketPath(kPipe, &error);
    const auto frame = Frame(std::vector<uint8_t>(kRequestSize, 0x41), kRequestSize);
    // socat, run as alice, sends the hand-built frame from stdin and prints the reply; "-t 5"
    // keeps it open up to five seconds after stdin ends so the reply can arrive.
    auto result = stwtest::RunCommand({"socat", "-t", "5", "-", "UNIX-CONNECT:" + path->string()},
                                      alice.as(), std::string(frame.begin(), frame.end()));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(kExpectedReply), std::string::npos) << result.out;
    EXPECT_EQ(server.last_peer().uid, alice.uid);
    EXPECT_EQ(server.last_peer().gid, alice.gid);
    EXPECT_NE(server.last_peer().pid, getpid());
    // The peer's executable is read through /proc, so finding socat shows the recorded pid is the
    // client's own process and not this test's.
    EXPECT_NE(server.last_peer_exe().find("socat"), std::string::npos)
        << "the pid is the client's own: " << server.last_peer_exe();
}

TEST_F(Pipes, OversizedFrameAndIdleClientAreCutOffWithoutHarmingOthers) {
    PipeServer::Limits limits;
    // A one-second I/O timeout lets the idle client be cut quickly; four connections leave room
    // for both bad clients plus the good ones.
    limits.io_timeout = milliseconds(1000);
    limits.max_connections = 4;
    TestServer server(limits);

    int idle = RawConnect();
    int oversized = RawConnect();
    // The header alone announces one byte over kMaxPipeFrameBody; the server closes the connection
    // without waiting for a body and records kMsgPipeFrameNoMemory.
    const auto header = Frame({}, common::kMaxPipeFrameBody + 1);
    ASSERT_EQ(send(oversized, header.data(), header.size(), MSG_NOSIGNAL), 5);
    EXPECT_TRUE(ClosedByServerWithin(oversized, milliseconds(5000)));
    EXPECT_EQ(RoundTrip(), kExpectedReply) << "served while the idle client waits";
    // The idle client never sends a byte, so it is closed once io_timeout runs out and
    // kErrorTimeout is recorded.
    EXPECT_TRUE(ClosedByServerWithin(idle, milliseconds(5000)));
    // A frame just within the cap still goes through.
    int fitting = RawConnect();
    const auto frame =
        Frame(std::vector<uint8_t>(common::kMaxPipeFrameBody, 1), common::kMaxPipeFrameBody);
    ASSERT_EQ(send(fitting, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    // The reply comes back framed: a 5-byte header plus the 28-byte text; MSG_WAITALL waits for
    // all 33 bytes.
    char reply[kReplySize + 5];
    EXPECT_EQ(recv(fitting, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    close(fitting);
    close(idle);
    close(oversized);
    auto failures = server.failures();
    // Only the oversized and the idle client fail; the fitting frame and both RoundTrips are
    // served, so exactly two failures are recorded.
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_NE(std::find(failures.begin(), failures.end(), common::kMsgPipeFrameNoMemory),
              failures.end());
    EXPECT_NE(std::find(failures.begin(), failures.end(), platform::kErrorTimeout), failures.end());
    EXPECT_EQ(RoundTrip(), kExpectedReply);
}

// A user who holds their share of the connections gets no more: a further client of theirs is
// closed at once, while other users' clients are served; a connection given back makes room.
TEST_F(Pipes, AUserBeyondTheirShareIsClosedWhileOthersAreServed) {
    // With two connections per user, the two held sockets use up this process's uid; the third is
    // closed at once and the held ones stay open.
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    PipeServer::Limits limits;
    limits.max_connections = 8;
    limits.max_connections_per_user = 2;
    TestServer server(limits);
    std::vector<int> held{RawConnect(), RawConnect()};
    int beyond = RawConnect();
    EXPECT_TRUE(ClosedByServerWithin(beyond, milliseconds(5000)));
    close(beyond);
    for (int fd : held)
        EXPECT_FALSE(ClosedByServerWithin(fd, milliseconds(100))) << "still held";

    ErrorCode error = 0;
    const auto path = platform::PipeSocketPath(kPipe, &error);
    const auto frame = Frame(std::vector<uint8_t>(kRequestSize, 0x41), kRequestSize);
    // alice's uid has a share of its own, so her socat client is served while this uid is at its
    // limit.
    auto other_user =
        stwtest::RunCommand({"socat", "-t", "5", "-", "UNIX-CONNECT:" + path->string()}, alice.as(),
                            std::string(frame.begin(), frame.end()));
    EXPECT_NE(other_user.out.find(kExpectedReply), std::string::npos) << other_user.err;

    close(held.back());
    held.pop_back();
    // Once the server has seen that client go, its slot is free again.
    std::string reply;
    // The server notices the closed socket on its own schedule, so RoundTrip is retried up to 100
    // times with 20 ms waits in between until a slot is free.
    for (int attempt = 0; attempt < 100 && reply != kExpectedReply; ++attempt) {
        std::this_thread::sleep_for(milliseconds(20));
        reply = RoundTrip();
    }
    EXPECT_EQ(reply, kExpectedReply);
    for (int fd : held)
        close(fd);
}

TEST_F(Pipes, FiveHundredConcurrentClientsAreAllServed) {
    constexpr int kClients = 500;
    rlimit files{};
    // Both ends of 500 connections live in this process, so the soft limit on open files is raised
    // to 2000 where the hard limit allows.
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 4 * kClients) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kClients);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    PipeServer::Limits limits;
    limits.max_connections = 32;  // most clients wait for a slot
    TestServer server(limits);
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < kClients; ++i)
        replies.push_back(std::async(std::launch::async, [] { return RoundTrip(60000); }));
    int good = 0;
    for (auto& reply : replies) {
        std::string text = reply.get();
        good += text == kExpectedReply;
        EXPECT_EQ(text, kExpectedReply);
    }
    EXPECT_EQ(good, kClients);
    // Every client got its reply, every reply was written in full, and no worker recorded a
    // failure.
    EXPECT_EQ(server.served.load(), kClients);
    EXPECT_TRUE(server.failures().empty());
}

TEST_F(Pipes, TheConnectionCapMakesNewClientsWait) {
    PipeServer::Limits limits;
    limits.max_connections = 1;
    ErrorCode error = 0;
    // With a cap of one, the second client's connect succeeds through the socket's queue, but
    // Accept blocks until the first connection is released.
    auto server = PipeServer::Listen(kPipe, limits, &error);
    ASSERT_TRUE(server) << error;
    auto first_client = PipeConnector::Connect(kPipe, 1000, &error);
    auto first = server->Accept(&error);
    ASSERT_TRUE(first_client && first);
    auto second_client = PipeConnector::Connect(kPipe, 1000, &error);
    ASSERT_TRUE(second_client) << "queued, not refused";
    auto second = std::async(std::launch::async, [&] {
        ErrorCode accept_error = 0;
        return server->Accept(&accept_error);
    });
    // Still blocked after 200 ms shows the cap holds; resetting `first` frees the slot, and the
    // blocked Accept must then return within five seconds.
    EXPECT_EQ(second.wait_for(milliseconds(200)), std::future_status::timeout);
    first.reset();
    ASSERT_EQ(second.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST_F(Pipes, StopEndsAWaitingAccept) {
    ErrorCode error = 0;
    auto server = PipeServer::Listen(kPipe, &error);
    ASSERT_TRUE(server);
    auto accept = std::async(std::launch::async, [&] {
        ErrorCode accept_error = 0;
        auto connection = server->Accept(&accept_error);
        return connection == nullptr ? accept_error : platform::kErrorSuccess;
    });
    // The short sleep gives the thread time to enter Accept, so that Stop ends a wait already in
    // progress; the wait ends with kErrorNoData.
    std::this_thread::sleep_for(milliseconds(50));
    server->Stop();
    ASSERT_EQ(accept.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_EQ(accept.get(), platform::kErrorNoData);
}

// Several threads blocked in Accept at once: each client goes to exactly one of them, and Stop
// ends every wait still blocked, also one begun after it.
TEST_F(Pipes, ThreadsWaitingInAcceptTakeOneClientEachAndEndAtStop) {
    // Four threads wait in Accept for two clients; after the two accepts the other two are still
    // blocked, until Stop ends them with kErrorNoData.
    constexpr int kWaiting = 4;
    constexpr int kClients = 2;
    ErrorCode error = 0;
    auto server = PipeServer::Listen(kPipe, &error);
    ASSERT_TRUE(server) << error;
    std::vector<std::future<std::pair<bool, ErrorCode>>> waits;
    for (int i = 0; i < kWaiting; ++i)
        waits.push_back(std::async(std::launch::async, [&] {
            ErrorCode accept_error = 0;
            auto connection = server->Accept(&accept_error);
            return std::make_pair(connection != nullptr, accept_error);
        }));
    std::vector<std::unique_ptr<platform::PipeConnection>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(PipeConnector::Connect(kPipe, 1000, &error));
        ASSERT_TRUE(clients.back());
    }
    int accepted = 0;
    const auto until = std::chrono::steady_clock::now() + milliseconds(10000);
    // Counts finished futures until two are ready or ten seconds pass; it is recomputed from zero
    // on each pass, since the count only ever rises.
    while (accepted < kClients && std::chrono::steady_clock::now() < until) {
        accepted = 0;
        for (auto& wait : waits)
            accepted += wait.wait_for(milliseconds(0)) == std::future_status::ready;
        std::this_thread::sleep_for(milliseconds(1));
    }
    server->Stop();
    int served = 0;
    for (auto& wait : waits) {
        ASSERT_EQ(wait.wait_for(milliseconds(5000)), std::future_status::ready);
        const auto [connected, why] = wait.get();
        served += connected;
        if (!connected) {
            EXPECT_EQ(why, platform::kErrorNoData);
        }
    }
    EXPECT_EQ(served, kClients);
    // An Accept begun after Stop fails at once with the same kErrorNoData, and a Connect with a
    // budget of 0 is refused.
    EXPECT_FALSE(server->Accept(&error));
    EXPECT_EQ(error, platform::kErrorNoData);
    EXPECT_FALSE(PipeConnector::Connect(kPipe, 0, &error)) << "a stopped server refuses clients";
}

TEST_F(Pipes, OneServerPerNameAndItsNameGoesWithIt) {
    ErrorCode error = 0;
    {
        auto server = PipeServer::Listen(kPipe, &error);
        ASSERT_TRUE(server);
        // A second Listen on a name in use fails with kErrorAlreadyExists.
        EXPECT_EQ(PipeServer::Listen(kPipe, &error), nullptr);
        EXPECT_EQ(error, platform::kErrorAlreadyExists);
    }
    auto start = std::chrono::steady_clock::now();
    // Once the server is destroyed its name is gone: Connect keeps retrying for its full 300 ms
    // budget and then reports kErrorFileNotFound, taking between 300 ms and 3 s.
    EXPECT_EQ(PipeConnector::Connect(kPipe, 300, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(3000));
}

TEST_F(Pipes, WritingToAGoneClientFailsWithoutSigpipe) {
    // With the default action a SIGPIPE would end the process, so passing shows that WriteAll
    // raises none and reports kErrorBrokenPipe instead.
    signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test's process
    ErrorCode error = 0;
    auto [server, client, connection] = ConnectedPair();
    ASSERT_TRUE(server && client && connection);
    client.reset();
    // One MiB is more than the socket can take without a reader, so the write reaches the closed
    // peer.
    std::vector<uint8_t> big(1024 * 1024, 7);
    EXPECT_FALSE(connection->WriteAll(big, &error));
    EXPECT_EQ(error, platform::kErrorBrokenPipe);
    std::vector<uint8_t> header(common::kPipeFrameHeaderSize);
    // A read from a peer that is gone also reports kErrorBrokenPipe.
    EXPECT_FALSE(connection->ReadExact(header, &error));
    EXPECT_EQ(error, platform::kErrorBrokenPipe);
}

TEST_F(Pipes, FramesArrivingTogetherAreReadOneByOne) {
    ErrorCode error = 0;
    auto [server, client, connection] = ConnectedPair();
    ASSERT_TRUE(server && client && connection);
    // Two small frames and a large one in a single write: each read takes only its own bytes.
    const std::vector<uint8_t> small_a(3, 0xA1), small_b(10, 0xB2), large(20000, 0xC3);
    std::vector<uint8_t> together;
    for (const auto* body : {&small_a, &small_b, &large}) {
        const auto frame = Frame(*body, static_cast<uint32_t>(body->size()));
        together.insert(together.end(), frame.begin(), frame.end());
    }
    // Two stray bytes follow the three frames, to show each ReadPipeMessage stops at its own
    // frame's end.
    std::vector<uint8_t> tail{0x5A, 0x5B};
    together.insert(together.end(), tail.begin(), tail.end());
    ASSERT_TRUE(client->WriteAll(together, &error));
    // `kind` starts at 1, so reading 0 proves each read set it.
    uint8_t kind = 1;
    for (const auto* body : {&small_a, &small_b, &large}) {
        common::MessageId failed = 0;
        auto read = common::ReadPipeMessage(*connection, &kind, &failed);
        ASSERT_TRUE(read) << failed;
        EXPECT_EQ(*read, *body);
        EXPECT_EQ(kind, 0);
    }
    std::vector<uint8_t> rest(tail.size());
    ASSERT_TRUE(connection->ReadExact(rest, &error));
    EXPECT_EQ(rest, tail);
    client.reset();
    // After the client closes, a read reports kErrorBrokenPipe.
    EXPECT_FALSE(connection->ReadExact(rest, &error));
    EXPECT_EQ(error, platform::kErrorBrokenPipe);
}

// What a read took in beyond its own bytes is waiting too: a reader asking whether a frame's body
// has arrived must not be told to wait for bytes it already holds.
TEST_F(Pipes, BytesTakenInAheadCountAsWaiting) {
    // A 1700-byte body goes out with its 5-byte header. Reading the header may take body bytes in
    // ahead; HoldsWaiting counts those along with bytes still in the socket, so 1700 is true and
    // 1701 is false.
    ErrorCode error = 0;
    auto [server, client, connection] = ConnectedPair();
    ASSERT_TRUE(server && client && connection);
    const std::vector<uint8_t> body(1700, 0xD4);
    ASSERT_TRUE(client->WriteAll(Frame(body, static_cast<uint32_t>(body.size())), &error));
    ASSERT_TRUE(connection->BytesArriveWithin(std::chrono::seconds(10)));
    std::vector<uint8_t> header(common::kPipeFrameHeaderSize);
    ASSERT_TRUE(connection->ReadExact(header, &error));
    EXPECT_TRUE(connection->HoldsWaiting(body.size()));
    EXPECT_FALSE(connection->HoldsWaiting(body.size() + 1));
    const std::vector<uint8_t> more(10, 0xE5);
    ASSERT_TRUE(client->WriteAll(more, &error));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The 10 extra bytes reach the socket on their own schedule, so this polls for up to ten
    // seconds until 1710 bytes are waiting.
    while (!connection->HoldsWaiting(body.size() + more.size()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(connection->HoldsWaiting(body.size() + more.size())) << "held and in the socket";
    EXPECT_FALSE(connection->HoldsWaiting(body.size() + more.size() + 1));
    std::vector<uint8_t> rest(body.size() + more.size());
    // A read of 1710 bytes returns the bytes taken in early first, then the ones still in the
    // socket, in order.
    ASSERT_TRUE(connection->ReadExact(rest, &error))
        << "the bytes taken in early are read in order";
    EXPECT_TRUE(std::equal(body.begin(), body.end(), rest.begin()));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), rest.begin() + body.size()));
}

}  // namespace
