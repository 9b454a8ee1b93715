// A client of the service's two channels for tests, run as any user:
//   service_client revoke USER SESSION PROFILE SUBJECT.der [ISSUER.der]
//   service_client notify USER SESSION PROFILE COMMAND
// SESSION "self" is the caller's own audit session. Prints the reply on one line; exit 2 when
// no reply came.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/channels/notification_messages.h"
#include "common/channels/revocation_messages.h"
#include "common/names/kernel_object_names.h"
#include "platform/identity.h"
#include "platform/pipes/pipe_client.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kConnectBudgetMs = 30000;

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
        platform::PipeClient::Connect(*common::MakePipePath(channel), kConnectBudgetMs, &error);
    if (!connection || !connection->WriteFrame(body, &error))
        return std::nullopt;
    uint8_t kind = 0;
    return connection->ReadFrame(&kind, &error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6)
        return 64;
    const std::string mode = argv[1];
    const std::u16string user = platform::Utf8ToUtf16(argv[2]);
    const uint32_t session = Session(argv[3]);
    const std::u16string profile = platform::Utf8ToUtf16(argv[4]);
    if (mode == "revoke") {
        common::RevocationRequest request;
        request.user_name = user;
        request.session_id = session;
        request.profile_folder = profile;
        auto subject = platform::crypt::Certificate::FromDer(ReadAll(argv[5]));
        if (!subject)
            return 65;
        request.subject = *subject;
        if (argc > 6) {
            if (auto issuer = platform::crypt::Certificate::FromDer(ReadAll(argv[6])))
                request.issuer = *issuer;
        }
        request.caller_process_id = static_cast<uint32_t>(getpid());
        auto reply = Exchange(common::kRevocationChannel, *request.Serialize());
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
