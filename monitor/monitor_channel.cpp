/*
 * Carries the monitor's requests over the notification channel. SendMonitorCommand opens one
 * connection per command and bounds the whole exchange by one budget, then returns the reply's
 * status. NotificationPickup connects, takes the event mutex it shares with the service, sends a
 * Pickup request, appends any returned records to the NotificationInbox and then calls
 * records_arrived. The inbox is guarded by an in-process mutex because the pickup thread appends
 * to it while the window's thread takes everything at once. Every request carries the user,
 * session and profile folder from MonitorIdentity.
 */
#include "monitor/monitor_channel.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/helpers/folder_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/settings/settings.h"
#include "common/settings/settings_log.h"
#include "monitor/message_ids.h"
#include "platform/identity.h"
#include "platform/process_handle.h"
#include "platform/text.h"

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

// This is the longest single wait on the event mutex, so a raised stop is noticed within about 50
// ms.
constexpr int64_t kEventMutexSliceMs = 50;

// Logs the client's error text under the monitor-error message, in the error class of the given
// settings.
void LogClientError(const settings::Settings& settings, common::MessageId error) {
    settings::LogWithSettings(settings.Snapshot(), msg::kClassError, msg::kMonitorError,
                              stelltext::FormatMessageText(error, {}));
}

bool Taken(uint32_t wait) {
    return wait == platform::kWaitObject0 || wait == platform::kWaitAbandoned;
}

}  // namespace

MonitorIdentity MonitorIdentity::OfProcess() {
    MonitorIdentity identity;
    identity.user = common::GetCurrentUserName();
    // A process that has no audit session id gets session 0.
    identity.session = platform::AuditSessionId(platform::CurrentProcessId()).value_or(0);
    if (auto profile = common::GetUserProfileDir())
        identity.profile_folder = platform::Utf8ToUtf16(profile->string());
    return identity;
}

void NotificationInbox::Append(const common::NotificationQueue& records) {
    std::lock_guard lock(mutex_);
    records_.insert(records_.end(), records.begin(), records.end());
}

common::NotificationQueue NotificationInbox::TakeAll() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty queue under the lock: the caller gets every record appended so far, and
    // later appends go into the fresh queue.
    return std::exchange(records_, {});
}

uint32_t SendMonitorCommand(uint32_t command, uint32_t budget_ms,
                            const settings::Settings& settings, const platform::StopSignal* stop) {
    // The clock starts before Connect, so connection time is counted against budget_ms.
    const auto start = Clock::now();
    common::CommClient client;
    if (!client.Connect(common::kNotificationChannel, budget_ms, stop)) {
        LogClientError(settings, client.last_error());
        return 0;
    }
    const MonitorIdentity identity = MonitorIdentity::OfProcess();
    // Returns 0 without logging, and the connected client is not used.
    if (identity.user.empty() || identity.profile_folder.empty())
        return 0;
    const common::NotificationRequest request{identity.user, identity.session,
                                              identity.profile_folder, command};
    const auto body = request.Serialize();
    if (!body)
        return 0;
    // What is left of the budget bounds the exchange: a service that takes the connection and
    // never answers costs the caller no more than the budget.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // For example, a 1000 ms budget with 300 ms spent leaves 700 ms; if 1200 ms were spent, the
    // signed subtraction gives -200, which is clamped to 1.
    const auto left = static_cast<uint32_t>(std::max<int64_t>(1, budget_ms - spent.count()));
    uint8_t kind = 0;
    std::optional<std::vector<uint8_t>> reply;
    // The chain short-circuits: the first step that fails ends it, and client.last_error() is
    // logged; reply is assigned only when Receive returns a value.
    if (!client.Lock() || !client.LimitExchange(left) || !client.Send(*body) ||
        !(reply = client.Receive(&kind))) {
        LogClientError(settings, client.last_error());
        return 0;
    }
    const auto parsed = common::NotificationReply::Parse(*reply);
    // A reply that cannot be parsed yields 0, the same as every other failure.
    return parsed ? parsed->status : 0;
}

NotificationPickup::NotificationPickup(MonitorIdentity identity, platform::NamedMutex* event_mutex,
                                       NotificationInbox& inbox, const settings::Settings& settings,
                                       const platform::StopSignal& stop,
                                       std::function<void()> records_arrived)
    : identity_(std::move(identity)),
      event_mutex_(event_mutex),
      inbox_(inbox),
      settings_(settings),
      stop_(stop),
      records_arrived_(std::move(records_arrived)) {}

void NotificationPickup::Run() {
    common::CommClient client;
    // Connect ends early when stop_ is raised, and in that case nothing is logged.
    if (!client.Connect(common::kNotificationChannel, kPickupConnectBudgetMs, &stop_)) {
        if (!stop_.raised())
            settings::LogWithSettings(settings_.Snapshot(), msg::kClassError, client.last_error());
        return;
    }
    Exchange(client);
}

bool NotificationPickup::TakeEventMutex() {
    if (event_mutex_ == nullptr)
        return false;
    // In slices, so that a stop does not wait for the whole bound.
    const auto end = Clock::now() + std::chrono::milliseconds(kEventMutexWaitMs);
    while (!stop_.raised()) {
        // Rounds up, so a remainder of 0.4 ms becomes a 1 ms wait instead of ending the loop
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        // For example, 130 ms left gives waits of 50, 50 and 30 ms, with the stop checked between
        // them.
        const auto slice = static_cast<uint32_t>(std::min<int64_t>(left, kEventMutexSliceMs));
        if (Taken(event_mutex_->Wait(slice)))
            return true;
    }
    // The stop was raised, so the mutex is not held and nothing may be released.
    return false;
}

bool NotificationPickup::Exchange(common::CommClient& client) {
    // The service adds to the user's queue only while it holds the same mutex, so the queue
    // stands still while the service reads and empties it.
    if (!TakeEventMutex()) {
        // A timeout is logged only when the stop did not end the wait.
        if (!stop_.raised())
            settings::LogWithSettings(settings_.Snapshot(), msg::kClassError,
                                      platform::kErrorTimeout);
        return false;
    }
    bool parsed = false;
    const common::NotificationRequest request{identity_.user, identity_.session,
                                              identity_.profile_folder, common::kCommandPickup};
    // If serialization fails, nothing is sent and false is returned, but the mutex is still
    // released below.
    if (const auto body = request.Serialize()) {
        uint8_t kind = 0;
        std::optional<std::vector<uint8_t>> reply;
        if (!client.Lock() || !client.LimitExchange(kPickupExchangeLimitMs) ||
            !client.Send(*body) || !(reply = client.Receive(&kind))) {
            if (!stop_.raised())
                settings::LogWithSettings(settings_.Snapshot(), msg::kClassError,
                                          client.last_error());
        } else if (auto answer = common::NotificationReply::Parse(*reply)) {
            parsed = true;
            // An empty record list still counts as parsed, but it does not wake the window.
            if (!answer->records.empty()) {
                // The records are appended before records_arrived runs, so the window's TakeAll
                // finds them.
                inbox_.Append(answer->records);
                records_arrived_();
            }
        }
    }
    // Every path that took the mutex reaches this line, including failed sends and replies that
    // could not be parsed.
    event_mutex_->Release();
    return parsed;
}

}  // namespace monitor
