/*
 * Encodes and decodes the notification channel's request and reply bodies with MessageBuffer,
 * field by field in the fixed order the header gives. The fields carry no tags, so reads must
 * follow that order exactly. The parsers read into locals and move the strings in only after every
 * field has been read, so a failure returns no partial object. The request's Serialize refuses
 * empty names, while the reply's Serialize cannot fail and takes a null queue as empty.
 */
#include "common/channels/notification_messages.h"

#include "common/ipc/message_buffer.h"

namespace common {

std::optional<NotificationRequest> NotificationRequest::Parse(std::span<const uint8_t> body) {
    MessageBuffer in(body);
    NotificationRequest request;
    auto user = in.GetString();
    // The session id is read only after the user string succeeds, which keeps the read cursor in
    // order.
    if (!user || !in.GetDword(&request.session_id))
        return std::nullopt;
    auto profile = in.GetString();
    if (!profile || !in.GetDword(&request.command))
        return std::nullopt;
    request.user_name = std::move(*user);
    request.profile_folder = std::move(*profile);
    return request;
}

std::optional<std::vector<uint8_t>> NotificationRequest::Serialize() const {
    // Empty names are refused only when writing; Parse accepts an empty string that was encoded.
    if (user_name.empty() || profile_folder.empty())
        return std::nullopt;
    MessageBuffer out;
    if (!out.PutString(user_name) || !out.PutDword(session_id) || !out.PutString(profile_folder) ||
        !out.PutDword(command))
        return std::nullopt;
    return out.GetBytes();
}

std::vector<uint8_t> NotificationReply::Serialize(uint32_t status,
                                                  const NotificationQueue* records) {
    MessageBuffer out;
    // A null queue gives count 0, so the body is just the status and a zero count, two Dwords.
    const size_t count = records ? records->size() : 0;
    out.PutDword(status);
    out.PutDword(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const Notification& record = (*records)[i];
        out.PutDword(record.id);
        out.PutDword(record.type);
        out.PutDword(record.time);
        out.PutString(record.title);
        out.PutString(record.certificate_name);
        out.PutString(record.details);
    }
    return out.GetBytes();
}

std::optional<NotificationReply> NotificationReply::Parse(std::span<const uint8_t> body) {
    MessageBuffer in(body);
    NotificationReply reply;
    uint32_t count = 0;
    if (!in.GetDword(&reply.status) || !in.GetDword(&count))
        return std::nullopt;
    // The count comes from the body. A count larger than the records present fails at the first
    // missing field rather than yielding fewer records.
    for (uint32_t i = 0; i < count; ++i) {
        Notification record;
        if (!in.GetDword(&record.id) || !in.GetDword(&record.type) || !in.GetDword(&record.time))
            return std::nullopt;
        auto title = in.GetString();
        // Each string is read only when the one before it succeeded, so checking `details` alone
        // covers all three.
        auto name = title ? in.GetString() : std::nullopt;
        auto details = name ? in.GetString() : std::nullopt;
        if (!details)
            return std::nullopt;
        record.title = std::move(*title);
        record.certificate_name = std::move(*name);
        record.details = std::move(*details);
        reply.records.push_back(std::move(record));
    }
    return reply;
}

}  // namespace common
