#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/channels/comm_client.h"
#include "common/channels/notification_messages.h"
#include "platform/objects/named_objects.h"
#include "platform/stop_signal.h"

namespace settings {
class Settings;
}

// The monitor's side of the notification channel: Pickup when the service has set the user's
// pickup event, Ping from the ping thread, Leave at exit.
namespace monitor {

// Connect budget of a pickup, and the time the exchange itself may take once connected.
inline constexpr uint32_t kPickupConnectBudgetMs = 30000;
inline constexpr uint32_t kPickupExchangeLimitMs = 5000;
// The event mutex is shared with the service, which waits at most as long for it: a monitor
// that cannot have it in this time leaves the records for the next pickup.
inline constexpr uint32_t kEventMutexWaitMs = 1000;
inline constexpr uint32_t kLeaveBudgetMs = 1000;

// Who the monitor speaks for: the process's user, its session and the user's profile folder.
struct MonitorIdentity {
    std::u16string user;
    uint32_t session = 0;
    std::u16string profile_folder;

    static MonitorIdentity OfProcess();
};

// The records picked up and not yet taken by the window, oldest first, under a lock of this
// process alone: the window never waits for another process to take them.
class NotificationInbox {
  public:
    void Append(const common::NotificationQueue& records);
    common::NotificationQueue TakeAll();

  private:
    std::mutex mutex_;
    common::NotificationQueue records_;
};

// One command within `budget_ms`, the whole exchange included; the reply's status, 0 on any
// failure (logged in the error class of `settings`). A raised `stop` ends it at once.
uint32_t SendMonitorCommand(uint32_t command, uint32_t budget_ms,
                            const settings::Settings& settings,
                            const platform::StopSignal* stop = nullptr);

// The pickup watcher's work each time the pickup event is set: connect, take the event mutex,
// ask for the queued records, put them in the inbox and tell the window.
class NotificationPickup {
  public:
    NotificationPickup(MonitorIdentity identity, platform::NamedMutex* event_mutex,
                       NotificationInbox& inbox, const settings::Settings& settings,
                       const platform::StopSignal& stop, std::function<void()> records_arrived);

    void Run();
    // On a connected client; true when a reply was parsed.
    bool Exchange(common::CommClient& client);

  private:
    // Within kEventMutexWaitMs, unless the stop signal rises first.
    bool TakeEventMutex();

    const MonitorIdentity identity_;
    platform::NamedMutex* const event_mutex_;
    NotificationInbox& inbox_;
    const settings::Settings& settings_;
    const platform::StopSignal& stop_;
    const std::function<void()> records_arrived_;
};

}  // namespace monitor
