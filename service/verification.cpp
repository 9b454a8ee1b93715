#include "service/verification.h"

#include <openssl/err.h>

#include <optional>
#include <string>

#include "common/cert/cert_lookup.h"
#include "common/helpers/user_helpers.h"
#include "common/ipc/pipe_messages.h"
#include "engine/validation/network_budget.h"
#include "engine/validation/revocation_status.h"
#include "messages/message_ids.h"
#include "platform/crypt/name_string.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "service/notification_channel.h"
#include "service/service_log.h"
#include "service/validation_host.h"
#include "service/validation_policy.h"

namespace service {

namespace msg = stelltext::msg;
namespace {

void SetNoCheck(CERT_REVOCATION_STATUS* status) {
    status->dwIndex = 0;
    status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
    status->dwReason = 0;
    if (HasFreshnessFields(*status)) {
        status->fHasFreshnessTime = 0;
        status->dwFreshnessTime = 0;
    }
}

// A request speaks for its client: its own account and session, unless the client may speak
// for others (an administrator for another user, root for any session). A name whose kept
// context is the client's own account needs no look-up of the account: the request runs as
// the context's account, which is then the client itself. A refusal is logged with its cause.
bool RequestBelongsToClient(const common::RevocationRequest& request,
                            const platform::PeerCredentials& peer, UserContextCache& cache) {
    if (peer.uid == platform::kSystemUid)
        return true;
    if (!cache.KeepsUserAs(request.user_name, peer.uid)) {
        const std::u16string client = platform::UserName(peer.uid);
        if (request.user_name != client && !platform::IsAdministrator(peer.uid)) {
            LogToEventLog(MessageClass::Error, msg::kRequestForAnotherUser, client,
                          static_cast<int32_t>(peer.uid), request.user_name);
            return false;
        }
    }
    auto session = platform::AuditSessionId(peer.pid);
    if (session && *session == request.session_id)
        return true;
    const std::u16string own =
        session ? u"its session is " + platform::Utf8ToUtf16(std::to_string(*session))
                : u"its session could not be read";
    LogToEventLog(MessageClass::Error, msg::kRequestForAnotherSession, platform::UserName(peer.uid),
                  static_cast<int32_t>(peer.uid), static_cast<int32_t>(request.session_id), own);
    return false;
}

}  // namespace

std::optional<engine::ValidationResult> EngineValidator::Validate(
    const platform::crypt::Certificate& subject, const platform::crypt::Certificate& issuer,
    UserContext& context, const settings::SettingsSnapshot& snapshot, bool cache_only,
    platform::PipeConnection& client) {
    const engine::ValidationContext policy = BuildValidationContext(snapshot);
    RequestValidationHost host(context, snapshot, &client);
    engine::ValidationRequest request(subject, issuer, cache_only,
                                      engine::NetworkBudget(client.fd()));
    // The connection's user, to whom the connection is charged.
    request.requester = client.peer().uid;
    return validator_.Validate(request, policy, host);
}

void DoVerification(const common::RevocationRequest& request, platform::PipeConnection& client,
                    CERT_REVOCATION_STATUS* status, const VerificationEnvironment& environment) {
    const platform::PeerCredentials& peer = client.peer();
    SetNoCheck(status);
    if (!RequestBelongsToClient(request, peer, *environment.cache))
        return;
    UserContextHandle context =
        environment.cache->Acquire(request.user_name, request.session_id, request.profile_folder);
    if (!context)
        return;
    std::shared_ptr<const settings::SettingsSnapshot> snapshot = context->GetSettingsSnapshot();
    if (!snapshot)
        return;
    const settings::SettingsSnapshot* log = snapshot.get();

    // Everything written on the user's behalf (log files in their folders) is written as them;
    // a request that cannot run as its user does not run at all.
    // An administrator's request for another user runs as that user, so that what is written
    // into that user's folders stays theirs.
    // Either way the request runs as the context's user, whose groups the context keeps.
    const uid_t run_as = context->uid();
    const gid_t run_as_group = run_as == peer.uid ? peer.gid : context->gid();
    std::optional<platform::Impersonation> as_client;
    if (run_as != platform::ThreadEffectiveUid()) {
        as_client.emplace(run_as, run_as_group, context->GroupsFor(run_as_group));
        if (!as_client->ok()) {
            LogToEventLog(MessageClass::Error, msg::kCannotVerifyAsUser, request.user_name);
            return;
        }
    }

    engine::ValidationResult result;
    const std::u16string display_name = platform::crypt::DisplayName(*request.subject);
    LogIn(log, MessageClass::Debug, msg::kVerifyingCertificate, display_name);
    LogIn(log, MessageClass::Debug, msg::kVerifyingAsUser, request.user_name);

    if (common::IsSelfSigned(*request.subject)) {
        LogIn(log, MessageClass::Unknown, msg::kSelfSignedRoot, display_name);
        result.flags |= engine::result_flags::kSelfSigned;
    } else if (request.issuer) {
        LogIn(log, MessageClass::Debug, msg::kValidatingCertificate);
        CERT_REVOCATION_STATUS validated{
            common::kReplyStatusSize, 0, CRYPT_E_NO_REVOCATION_CHECK, 0, 0, 0};
        std::optional<engine::ValidationResult> answer;
        if (environment.validator != nullptr)
            answer = environment.validator->Validate(*request.subject, *request.issuer, *context,
                                                     *snapshot, request.cache_only != 0, client);
        // Without an answer (a cache-only request the cache cannot answer) the blocks stay
        // as they were made.
        if (answer) {
            result = *answer;
            engine::FillRevocationStatus(result, &validated);
        }
        LogValidationResult(result, *snapshot, display_name);
        status->dwError = validated.dwError;
        status->dwReason = validated.dwReason;
        if (HasFreshnessFields(*status)) {
            status->fHasFreshnessTime = validated.fHasFreshnessTime;
            status->dwFreshnessTime = validated.dwFreshnessTime;
        }
    } else {
        LogIn(log, MessageClass::Error, msg::kIssuerNotFound, display_name);
        result.flags |= engine::result_flags::kIssuerNotFound;
    }
    LogIn(log, MessageClass::Debug, msg::kExitingVerification);
    if (!common::IsSystemUser(request.user_name))
        NotifyMonitor(display_name, result, context.get(), snapshot.get());
    LogIn(log, MessageClass::Debug, msg::kFreeingSettings);
}

bool HandleRevocationRequest(std::unique_ptr<platform::PipeConnection> connection,
                             const VerificationEnvironment& environment) {
    uint8_t kind = 0;
    common::MessageId error = 0;
    auto body = common::ReadPipeMessage(*connection, &kind, &error);
    if (!body || body->empty())
        return false;
    auto request = environment.certificates == nullptr
                       ? common::RevocationRequest::Parse(*body)
                       : common::RevocationRequest::Parse(*body, [&environment](auto der) {
                             return environment.certificates->Decode(der);
                         });
    if (!request)
        return false;
    CERT_REVOCATION_STATUS status{common::kReplyStatusSize, 0, 0, 0, 0, 0};
    DoVerification(*request, *connection, &status, environment);
    const auto reply = common::SerializeRevocationReply(0, status);
    const bool written = common::WritePipeMessage(*connection, reply, &error);
    ERR_clear_error();
    return written;
}

}  // namespace service
