#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The messages of the notification channel ("stwk-notification-channel") between the service
// and each user's tray monitor, and the record they carry.
namespace common {

inline constexpr char16_t kNotificationChannel[] = u"stwk-notification-channel";

// Numbers the outcomes differently from the engine's result codes.
enum NotificationType : uint32_t {
    kNotifyGood = 0,
    kNotifyRevoked = 1,
    kNotifyUnknown = 2,
    kNotifyError = 3,
};

enum NotificationCommand : uint32_t {
    kCommandQuery = 0,
    kCommandLeave = 1,
    kCommandPickup = 2,
    kCommandPing = 3,
};

struct Notification {
    uint32_t id = 0;
    uint32_t type = kNotifyGood;
    uint32_t time = 0;  // seconds since 1970
    std::u16string title;
    std::u16string certificate_name;
    std::u16string details;

    bool operator==(const Notification&) const = default;
};

using NotificationQueue = std::deque<Notification>;

struct NotificationRequest {
    std::u16string user_name;
    uint32_t session_id = 0;
    std::u16string profile_folder;
    uint32_t command = kCommandQuery;

    // Body: String user name, Dword session id, String profile folder, Dword command; every
    // field required, bytes after the last ignored.
    static std::optional<NotificationRequest> Parse(std::span<const uint8_t> body);
    // None without a user name or a profile folder.
    std::optional<std::vector<uint8_t>> Serialize() const;
};

struct NotificationReply {
    uint32_t status = 0;
    NotificationQueue records;  // oldest first

    // Body: Dword status, Dword count, then per record Dword id, Dword type, Dword time,
    // String title, String certificate name, String details.
    static std::vector<uint8_t> Serialize(uint32_t status, const NotificationQueue* records);
    // Every field of every record is required; a short body fails as a whole.
    static std::optional<NotificationReply> Parse(std::span<const uint8_t> body);
};

}  // namespace common
