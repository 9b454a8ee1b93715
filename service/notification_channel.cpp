/*
 * Turns validation results into notification records queued in the user's context, and answers the
 * monitor's pipe requests to query, leave, pick up or ping. A result's kind follows from its code
 * and is kept only when the user's settings enable that kind; each record then takes an id from a
 * process-wide counter. A pipe request is acted on only when the peer's credentials match the user
 * and session it names; any other valid request is still answered, with status 0 and no records.
 * Picked records stay queued until the reply carrying them has been written, and are then removed
 * by id.
 */
#include "service/notification_channel.h"

#include <atomic>
#include <ctime>
#include <vector>

#include "common/ipc/pipe_messages.h"
#include "messages/message_ids.h"
#include "platform/identity.h"
#include "platform/win_error.h"
#include "service/service_log.h"

namespace service {

namespace msg = stelltext::msg;
namespace {

// One atomic counter serves every context, so concurrent calls each get a distinct id.
std::atomic<uint32_t> g_next_notification_id{kFirstNotificationId};

struct NotificationKind {
    uint32_t type;
    uint32_t title;
    uint32_t sentence;
};

// The kind of notification a result makes, or none when the user's settings do not ask for it.
std::optional<NotificationKind> KindFor(const engine::ValidationResult& result,
                                        const settings::SettingsSnapshot& settings) {
    // Any code other than good, unknown or revoked is treated as an error notification.
    switch (result.code) {
        case engine::kResultGood:
            if (!settings.GetEnableNotifyGood())
                return std::nullopt;
            return NotificationKind{common::kNotifyGood, msg::kTitleGood, msg::kSentenceGood};
        case engine::kResultUnknown:
            // An unknown result for a self-signed certificate follows its own switch, so a user
            // can be told about unknown certificates but not about self-signed ones, or the other
            // way round.
            if (!((result.flags & engine::result_flags::kSelfSigned)
                      ? settings.GetEnableNotifySelfSigned()
                      : settings.GetEnableNotifyUnknown()))
                return std::nullopt;
            return NotificationKind{common::kNotifyUnknown, msg::kTitleUnknown,
                                    msg::kSentenceUnknown};
        case engine::kResultRevoked:
            if (!settings.GetEnableNotifyRevoked())
                return std::nullopt;
            return NotificationKind{common::kNotifyRevoked, msg::kTitleRevoked,
                                    msg::kSentenceRevoked};
        default:
            if (!settings.GetEnableNotifyError())
                return std::nullopt;
            return NotificationKind{common::kNotifyError, msg::kTitleError, msg::kSentenceError};
    }
}

// The client runs as the user the request names, in the session it names (root may name any
// session of its own account).
bool IsClientsOwnRequest(const platform::PeerCredentials& peer,
                         const common::NotificationRequest& request) {
    // The peer's account name must equal the request's; for the system uid that alone is enough,
    // whatever session the request names.
    if (platform::UserName(peer.uid) != request.user_name)
        return false;
    if (peer.uid == platform::kSystemUid)
        return true;
    // Other users must also be in the named session, and a session id that cannot be read fails
    // the check.
    auto session = platform::AuditSessionId(peer.pid);
    return session && *session == request.session_id;
}

}  // namespace

bool NotifyMonitor(std::u16string_view display_name, const engine::ValidationResult& result,
                   UserContext* context, const settings::SettingsSnapshot* snapshot) {
    // Without a context or a snapshot there is neither a queue nor settings to consult, so nothing
    // is sent.
    if (context == nullptr || snapshot == nullptr)
        return false;
    const auto kind = KindFor(result, *snapshot);
    if (!kind)
        return false;
    std::u16string sentence;
    // Revoked sentences take the reason's text as their insert, good sentences take none, and
    // unknown and error sentences take an empty insert.
    switch (kind->type) {
        case common::kNotifyRevoked:
            sentence = MessageTextOrEmpty(kind->sentence, ReasonText(result.reason));
            break;
        case common::kNotifyGood:
            sentence = MessageTextOrEmpty(kind->sentence);
            break;
        default:
            sentence = MessageTextOrEmpty(kind->sentence, u"");
            break;
    }
    common::Notification record;
    record.id = g_next_notification_id.fetch_add(1);
    record.type = kind->type;
    record.time = static_cast<uint32_t>(std::time(nullptr));
    record.title = MessageTextOrEmpty(kind->title);
    record.certificate_name =
        display_name.empty() ? MessageTextOrEmpty(msg::kUnknownName) : std::u16string(display_name);
    // The details join the sentence, a blank line, and the response-details text that lists the
    // result's flags.
    record.details = sentence + u"\r\n\r\n" +
                     MessageTextOrEmpty(msg::kResponseDetails, ResultFlagsText(result.flags));
    // A record that is not queued is logged as a timeout error under the user's settings, and the
    // call returns false.
    if (context->QueueNotification(std::move(record)) == QueueResult::kQueued)
        return true;
    LogIn(snapshot, MessageClass::Error, platform::kErrorTimeout);
    return false;
}

void HandleNotificationRequest(std::unique_ptr<platform::PipeConnection> connection,
                               UserContextCache& cache) {
    uint8_t kind = 0;
    common::MessageId error = 0;
    auto body = common::ReadPipeMessage(*connection, &kind, &error);
    // A missing, empty or unparsable message ends the connection with no reply at all.
    if (!body || body->empty())
        return;
    auto request = common::NotificationRequest::Parse(*body);
    if (!request)
        return;

    UserContextHandle context;
    uint32_t status = 0;
    common::NotificationQueue picked;
    // A request that fails the identity check acquires no context and is answered with status 0
    // and an empty queue.
    if (IsClientsOwnRequest(connection->peer(), *request)) {
        context = cache.Acquire(request->user_name, request->session_id, request->profile_folder);
        switch (request->command) {
            case common::kCommandQuery:
                // Query reports 1 exactly when Acquire returned a context for the named user,
                // session and profile folder.
                status = context ? 1 : 0;
                break;
            case common::kCommandLeave:
                if (context) {
                    context->MarkReleaseWhenUnused();
                    status = 1;
                }
                break;
            case common::kCommandPickup:
                if (context)
                    picked = context->PeekNotifications();
                // Pickup copies the queue without emptying it; the status is 1 only when at least
                // one record was picked.
                status = picked.empty() ? 0 : 1;
                break;
            case common::kCommandPing:
                status = 1;
                break;
            default:
                // An unknown command ends the connection without a reply.
                return;
        }
    }
    const auto reply = common::NotificationReply::Serialize(status, &picked);
    // When the write fails, the picked records stay queued and are offered again at the next
    // pickup.
    if (!common::WritePipeMessage(*connection, reply, &error))
        return;
    // Only records that reached the monitor leave the queue.
    if (context && !picked.empty()) {
        std::vector<uint32_t> ids;
        ids.reserve(picked.size());
        for (const auto& record : picked)
            ids.push_back(record.id);
        context->RemoveNotifications(ids);
    }
}

}  // namespace service
