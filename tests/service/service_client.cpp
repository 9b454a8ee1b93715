// A client of the service's two channels for tests, run as any user:
//   service_client revoke USER SESSION PROFILE SUBJECT.der [ISSUER.der]
//   service_client notify USER SESSION PROFILE COMMAND
// SESSION "self" is the caller's own audit session. Prints the reply on one line; exit 2 when
// no reply came. And clients that misbehave, each on COUNT revocation-channel connections at
// once, as the caller's own user, printing "opened N" once all are open:
//   service_client hold COUNT SUBJECT.der ISSUER.der SECONDS
//       sends a request on each and waits at most SECONDS for the replies; prints
//       "replied=R closed=C waiting=W first=<reply>" (closed: ended without a reply)
//   service_client each ISSUER.der SECONDS SUBJECT.der...
//       sends a request about each subject on a connection of its own, prints "sent N" once all
//       are written, then waits at most SECONDS in all and prints "SUBJECT.der: <reply>" for
//       each (<reply> as "error=0x... reason=R", or "waiting" or "closed"), then "done"
//   service_client trickle COUNT SECONDS
//       declares a 1 MiB body on each and sends it a slice at a time, each slice well within the
//       frame time limit; prints "closed=C open=O slowest_close_ms=T" once the service has
//       closed them all or SECONDS passed
//   service_client raw HEX
//       sends the bytes and prints "reply" or "closed" (or "waiting" after 30 s)
// And the caller's own settings, written into the caller's registry as any user can:
//   service_client own-settings NAME=VALUE...
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/channels/notification_messages.h"
#include "common/channels/revocation_messages.h"
#include "common/ipc/pipe_frame.h"
#include "common/ipc/pipe_messages.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/identity.h"
#include "platform/pipes/pipe_connector.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kConnectBudgetMs = 30000;
using Clock = std::chrono::steady_clock;
using Connection = std::unique_ptr<platform::PipeConnection>;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Session(const std::string& text) {
    if (text == "self")
        return platform::AuditSessionId(getpid()).value_or(0);
    return static_cast<uint32_t>(std::stoul(text));
}

std::optional<std::vector<uint8_t>> Exchange(const char16_t* channel,
                                             const std::vector<uint8_t>& body) {
    platform::ErrorCode error = 0;
    auto connection =
        platform::PipeConnector::Connect(*common::MakePipePath(channel), kConnectBudgetMs, &error);
    common::MessageId failed = 0;
    if (!connection || !common::WritePipeMessage(*connection, body, &failed))
        return std::nullopt;
    uint8_t kind = 0;
    return common::ReadPipeMessage(*connection, &kind, &failed);
}

Connection Open(const char16_t* channel) {
    platform::ErrorCode error = 0;
    return platform::PipeConnector::Connect(*common::MakePipePath(channel), kConnectBudgetMs,
                                            &error);
}

// A request about the certificate in `subject` (and `issuer`, when named and readable); none
// when the subject is not a certificate.
std::optional<std::vector<uint8_t>> RevocationBody(const std::u16string& user, uint32_t session,
                                                   const std::u16string& profile,
                                                   const std::string& subject,
                                                   const std::string& issuer) {
    common::RevocationRequest request;
    request.user_name = user;
    request.session_id = session;
    request.profile_folder = profile;
    auto decoded = platform::crypt::Certificate::FromDer(ReadAll(subject));
    if (!decoded)
        return std::nullopt;
    request.subject = *decoded;
    if (!issuer.empty()) {
        if (auto issuer_cert = platform::crypt::Certificate::FromDer(ReadAll(issuer)))
            request.issuer = *issuer_cert;
    }
    request.caller_process_id = static_cast<uint32_t>(getpid());
    return request.Serialize();
}

std::string StatusText(const std::vector<uint8_t>& reply) {
    CERT_REVOCATION_STATUS status{24, 99, 0, 0, 0, 0};
    if (!common::ParseRevocationReply(reply, &status))
        return "unparsable";
    char text[64];
    std::snprintf(text, sizeof text, "error=0x%08X reason=%u", status.dwError, status.dwReason);
    return text;
}

// A revocation-channel connection with `body` written on it; none when the service refused it
// before it was written.
Connection SendRequest(const std::vector<uint8_t>& body) {
    Connection connection = Open(common::kRevocationChannel);
    common::MessageId failed = 0;
    if (connection && !common::WritePipeMessage(*connection, body, &failed))
        connection.reset();
    return connection;
}

enum class ReplyState { kReplied, kWaiting, kClosed };

// The reply on `connection` that comes by `end` (its status in *text), or why none came.
ReplyState AwaitReply(const Connection& connection, Clock::time_point end, std::string* text) {
    if (!connection)
        return ReplyState::kClosed;
    connection->set_io_timeout(
        std::max(std::chrono::milliseconds(1),
                 std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now())));
    common::MessageId failed = 0;
    uint8_t kind = 0;
    common::ConnectionStream stream(*connection);
    auto reply = common::ReadPipeFrame(stream, &kind, &failed);
    if (reply) {
        *text = StatusText(*reply);
        return ReplyState::kReplied;
    }
    return stream.error() == platform::kErrorTimeout ? ReplyState::kWaiting : ReplyState::kClosed;
}

std::optional<std::vector<uint8_t>> OwnRevocationBody(const std::string& subject,
                                                      const std::string& issuer) {
    return RevocationBody(platform::UserName(getuid()), Session("self"), u"/home", subject, issuer);
}

int Hold(int count, const std::string& subject, const std::string& issuer, int seconds) {
    const auto body = OwnRevocationBody(subject, issuer);
    if (!body)
        return 65;
    std::vector<Connection> connections;
    for (int i = 0; i < count; ++i)
        connections.push_back(SendRequest(*body));  // refused before written: counts as closed
    std::printf("opened %d\n", count);
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int replied = 0, closed = 0, waiting = 0;
    std::string first;
    for (const auto& connection : connections) {
        std::string text;
        switch (AwaitReply(connection, end, &text)) {
            case ReplyState::kReplied:
                ++replied;
                if (first.empty())
                    first = text;
                break;
            case ReplyState::kWaiting:
                ++waiting;
                break;
            case ReplyState::kClosed:
                ++closed;
                break;
        }
    }
    std::printf("replied=%d closed=%d waiting=%d first=%s\n", replied, closed, waiting,
                first.c_str());
    return 0;
}

int Each(const std::string& issuer, int seconds, int count, char** subjects) {
    std::vector<Connection> connections;
    for (int i = 0; i < count; ++i) {
        const auto body = OwnRevocationBody(subjects[i], issuer);
        if (!body)
            return 65;
        connections.push_back(SendRequest(*body));
    }
    std::printf("sent %d\n", count);
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < count; ++i) {
        std::string text;
        const ReplyState state = AwaitReply(connections[i], end, &text);
        std::printf("%s: %s\n", subjects[i],
                    state == ReplyState::kReplied   ? text.c_str()
                    : state == ReplyState::kWaiting ? "waiting"
                                                    : "closed");
    }
    std::printf("done\n");
    return 0;
}

// Whether the service has ended the connection: its end shows a hang-up or end of data.
bool EndedByService(const platform::PipeConnection& connection) {
    pollfd watched{connection.fd(), POLLIN, 0};
    return poll(&watched, 1, 0) > 0;
}

int Trickle(int count, int seconds) {
    constexpr uint32_t kDeclared = 1024 * 1024;
    constexpr size_t kSlice = 64 * 1024;
    constexpr auto kSlicePause = std::chrono::seconds(5);
    const uint8_t header[5] = {0, kDeclared & 0xFF, (kDeclared >> 8) & 0xFF,
                               (kDeclared >> 16) & 0xFF, kDeclared >> 24};
    std::vector<Connection> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(Open(common::kRevocationChannel));
        platform::ErrorCode error = 0;
        if (connections.back() && !connections.back()->WriteAll(header, &error))
            connections.back().reset();
    }
    std::printf("opened %d\n", count);
    std::fflush(stdout);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<bool> done(connections.size(), false);
    int closed = 0;
    long slowest_ms = 0;
    const std::vector<uint8_t> slice(kSlice, 0x30);
    size_t sent = 0;
    auto next_slice = start + kSlicePause;
    while (closed < count && Clock::now() < end) {
        const bool send_now = Clock::now() >= next_slice && sent + kSlice <= kDeclared;
        for (size_t i = 0; i < connections.size(); ++i) {
            if (done[i])
                continue;
            platform::ErrorCode error = 0;
            if (!connections[i] || EndedByService(*connections[i]) ||
                (send_now && !connections[i]->WriteAll(slice, &error))) {
                done[i] = true;
                ++closed;
                slowest_ms = std::max<long>(
                    slowest_ms,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                        .count());
            }
        }
        if (send_now) {
            sent += kSlice;
            next_slice += kSlicePause;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("closed=%d open=%d slowest_close_ms=%ld\n", closed, count - closed, slowest_ms);
    return 0;
}

int Raw(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
    auto connection = Open(common::kRevocationChannel);
    platform::ErrorCode error = 0;
    if (!connection || !connection->WriteAll(bytes, &error)) {
        std::printf("closed\n");
        return 0;
    }
    connection->set_io_timeout(std::chrono::seconds(30));
    uint8_t kind = 0;
    common::MessageId failed = 0;
    common::ConnectionStream stream(*connection);
    auto reply = common::ReadPipeFrame(stream, &kind, &failed);
    std::printf("%s\n", reply                                       ? "reply"
                        : stream.error() == platform::kErrorTimeout ? "waiting"
                                                                    : "closed");
    return 0;
}

// NAME=VALUE for the settings a test user changes; false for any other name.
bool SetOwn(settings::Settings& settings, const std::string& assignment) {
    const size_t equals = assignment.find('=');
    const std::string name = assignment.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : assignment.substr(equals + 1);
    const std::u16string text = platform::Utf8ToUtf16(value);
    const auto number = [&value] { return static_cast<uint32_t>(std::stoul(value, nullptr, 0)); };
    if (name == "UseProxy")
        settings.SetUseProxy(number() != 0);
    else if (name == "ProxyHost")
        settings.SetProxyHost(text);
    else if (name == "ProxyPort")
        settings.SetProxyPort(number());
    else if (name == "MaxResponderSkew")
        settings.SetMaxResponderSkew(number());
    else if (name == "MaxCacheLife")
        settings.SetMaxCacheLife(number());
    else if (name == "EnableAIA")
        settings.SetEnableAIA(number() != 0);
    else if (name == "EnableDefaultResponder")
        settings.SetEnableDefaultResponder(number() != 0);
    else if (name == "DefaultResponderURL")
        settings.SetDefaultResponderURL(text);
    else if (name == "SocketTimeout")
        settings.SetSocketTimeout(static_cast<int32_t>(number()));
    else if (name == "TreatUnknownAsError")
        settings.SetTreatUnknownAsError(number() != 0);
    else
        return false;
    return true;
}

int OwnSettings(int count, char** assignments) {
    settings::Settings settings;
    for (int i = 0; i < count; ++i) {
        if (!SetOwn(settings, assignments[i]))
            return 64;
    }
    return settings.SaveToLocation(settings::CurrentUserSettingsLocation()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "own-settings")
        return OwnSettings(argc - 2, argv + 2);
    if (command == "hold" && argc == 6)
        return Hold(std::stoi(argv[2]), argv[3], argv[4], std::stoi(argv[5]));
    if (command == "each" && argc >= 5)
        return Each(argv[2], std::stoi(argv[3]), argc - 4, argv + 4);
    if (command == "trickle" && argc == 4)
        return Trickle(std::stoi(argv[2]), std::stoi(argv[3]));
    if (command == "raw" && argc == 3)
        return Raw(argv[2]);
    if (argc < 6)
        return 64;
    const std::string mode = argv[1];
    const std::u16string user = platform::Utf8ToUtf16(argv[2]);
    const uint32_t session = Session(argv[3]);
    const std::u16string profile = platform::Utf8ToUtf16(argv[4]);
    if (mode == "revoke") {
        const auto body = RevocationBody(user, session, profile, argv[5], argc > 6 ? argv[6] : "");
        if (!body)
            return 65;
        auto reply = Exchange(common::kRevocationChannel, *body);
        CERT_REVOCATION_STATUS status{24, 99, 0, 0, 0, 0};
        if (!reply || !common::ParseRevocationReply(*reply, &status))
            return 2;
        std::printf("error=0x%08X reason=%u index=%u fresh=%d\n", status.dwError, status.dwReason,
                    status.dwIndex, status.fHasFreshnessTime);
        return 0;
    }
    if (mode == "notify") {
        common::NotificationRequest request{user, session, profile,
                                            static_cast<uint32_t>(std::stoul(argv[5]))};
        auto body = request.Serialize();
        auto reply = body ? Exchange(common::kNotificationChannel, *body) : std::nullopt;
        auto parsed = reply ? common::NotificationReply::Parse(*reply) : std::nullopt;
        if (!parsed)
            return 2;
        std::printf("status=%u count=%zu ids=", parsed->status, parsed->records.size());
        for (const auto& record : parsed->records)
            std::printf("%u,", record.id);
        std::printf(" type=%u\n", parsed->records.empty() ? 99u : parsed->records.front().type);
        return 0;
    }
    return 64;
}
