#pragma once

#include <memory>
#include <string_view>

#include "common/settings/settings_snapshot.h"
#include "platform/pipes/pipe_connection.h"
#include "service/result_texts.h"
#include "service/user_context.h"

// The service's side of the notification channel: queuing a result for the user's monitor and
// answering the monitor's requests.
namespace service {

// Ids of notifications start here and grow by one across the whole service.
inline constexpr uint32_t kFirstNotificationId = 123456;

// Queues the result on the user's context when the user's settings ask for its kind; true when
// queued. A record that could not be queued (the monitor held the event mutex too long) is
// logged in the error class.
bool NotifyMonitor(std::u16string_view display_name, const engine::ValidationResult& result,
                   UserContext* context, const settings::SettingsSnapshot* snapshot);

// One request, one reply: Query, Leave, Pickup and Ping, served only for the user and session
// the client itself runs as. Runs on the connection's thread.
void HandleNotificationRequest(std::unique_ptr<platform::PipeConnection> connection,
                               UserContextCache& cache);

}  // namespace service
