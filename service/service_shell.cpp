/*
 * Runs the service from start to stop. RunService initializes validation through the hooks, then
 * starts the revocation and notification pipe hosts, a worker for the service-wide refresh event,
 * the system user's context and an optional CRL thread. It then waits on wake_ until a stop or a
 * fault, and StopOrder takes the pieces down. ServiceControlHandler runs on another thread and
 * reaches the main loop through running_, stop_requested_ and WakeMainLoop. With a show_step_text
 * hook the shell runs stand-alone: step texts go to the hook, and no service manager is told
 * anything.
 */
#include "service/service_shell.h"

#include "common/channels/notification_messages.h"
#include "common/channels/revocation_messages.h"
#include "common/helpers/folder_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "messages/message_ids.h"
#include "messages/message_text.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "platform/services/service_notifier.h"
#include "platform/text.h"
#include "service/notification_channel.h"
#include "service/service_log.h"

namespace service {

namespace msg = stelltext::msg;

ServiceShell::ServiceShell(ShellHooks hooks) : hooks_(std::move(hooks)) {
    environment_.validator = hooks_.validator;
    // environment_ points at this shell's own certificate store and is handed to every revocation
    // request.
    environment_.certificates = &certificates_;
}

ServiceShell::~ServiceShell() = default;

void ServiceShell::StatusText(uint32_t id) {
    if (hooks_.show_step_text)
        hooks_.show_step_text(id);
    else
        platform::NotifyStatus(stelltext::FormatMessage(id));
}

bool ServiceShell::ReportServiceStatus(platform::ServiceState state, uint32_t /*exit_code*/,
                                       uint32_t hint_ms) {
    if (hooks_.show_step_text)
        return true;  // stand-alone: no manager to tell
    bool told = true;
    switch (state) {
        case platform::ServiceState::Running:
            told = platform::NotifyReady();
            break;
        case platform::ServiceState::StopPending:
            told = platform::NotifyStopping(hint_ms);
            break;
        case platform::ServiceState::Stopped:
            // The manager learns the end from the process itself; the text is for its status.
            StatusText(msg::kServiceStopped);
            break;
        case platform::ServiceState::StartPending:
            // StartPending tells the manager nothing and so never fails.
            break;
    }
    if (told)
        return true;
    const std::u16string reason =
        platform::Utf8ToUtf16(platform::ErrorText(platform::kErrorFailedServiceControllerConnect));
    // StopServiceOnError reports Stopped, which only sets a status text and cannot fail, so this
    // does not recurse. When the service is not running, the failure is only logged.
    if (running_) {
        StopServiceOnError(msg::kCannotSetStatus, reason);
    } else {
        LogToEventLog(MessageClass::Error, msg::kCannotSetStatus, reason);
    }
    return false;
}

void ServiceShell::WakeMainLoop() {
    // The main loop tests KeepRunning while holding wake_mutex_. Notifying under it means the loop
    // either sees the new flags before it waits or is already waiting and wakes.
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
}

void ServiceShell::ServiceControlHandler(ServiceControlCode control) {
    if (control == ServiceControlCode::kInterrogate) {
        ReportServiceStatus(platform::ServiceState::Running, 0, 0);
        return;
    }
    // Any control but Interrogate is taken as a stop.
    ReportServiceStatus(platform::ServiceState::StopPending, 0, 0);
    stop_requested_ = true;
    running_ = false;
    WakeMainLoop();
}

void ServiceShell::StopServiceOnError(uint32_t id, std::u16string_view insert) {
    LogToEventLog(MessageClass::Error, id, insert);
    // fatal_ makes RunService return 1.
    fatal_ = true;
    running_ = false;
    WakeMainLoop();
    ReportServiceStatus(platform::ServiceState::Stopped, 1, 0);
}

void ServiceShell::RefreshAllUserSettings() {
    UserContextCache& cache = UserContextCache::Instance();
    // Count is read on each turn. A position without a context gives an empty handle and is
    // skipped.
    for (size_t position = 0; position < cache.Count(); ++position) {
        UserContextHandle context = cache.AcquireAt(position);
        if (!context)
            continue;
        context->RequestSettingsReload();
        // Each context reloads its settings, and its user's monitor is told to refresh too.
        settings::SignalSettingsRefresh(settings::kRefreshMonitor, context->UserName());
    }
}

void ServiceShell::PutBackLostObjects() {
    const platform::LostObjects lost = platform::RestoreLostObjects();
    const auto folder = [] { return platform::Utf8ToUtf16(platform::ObjectFolder().string()); };
    // At most a few dozen objects: the counts fit.
    if (lost.restored > 0)
        LogToEventLog(MessageClass::Error, msg::kObjectsRestored, folder(),
                      static_cast<int32_t>(lost.restored));
    // Failures are logged once for each run of failing checks. Three failing checks in a row log
    // one line, and a clean check rearms the report.
    if (lost.failed == 0) {
        lost_objects_reported_ = false;
    } else if (!lost_objects_reported_) {
        LogToEventLog(MessageClass::Error, msg::kObjectsNotRestored, folder(),
                      static_cast<int32_t>(lost.failed),
                      platform::Utf8ToUtf16(platform::ErrorText(lost.error)));
        lost_objects_reported_ = true;
    }
}

bool ServiceShell::StartChannels() {
    StatusText(msg::kTextRequestChannel);
    // Each request starts as the service itself, whatever the thread served before.
    auto revocation = [this](std::unique_ptr<platform::PipeConnection> connection) {
        platform::AssertProcessIdentity();
        TrackedConnection tracked(connections_);
        // Connections are counted in connections_, whose CloseAndWait in StopOrder waits for them.
        // A connection the tracker does not let in is dropped unserved.
        if (tracked.entered())
            HandleRevocationRequest(std::move(connection), environment_);
    };
    if (!revocation_host_.Start(common::kRevocationChannel, revocation)) {
        StopServiceOnError(msg::kRequestServerNotStarted);
        return false;
    }
    // A host can start yet have no listening thread. Each case stops the service with its own
    // message.
    if (!revocation_host_.IsListening()) {
        StopServiceOnError(msg::kRequestServerNoThread);
        return false;
    }
    StatusText(msg::kTextNotificationChannel);
    auto notification = [this](std::unique_ptr<platform::PipeConnection> connection) {
        platform::AssertProcessIdentity();
        TrackedConnection tracked(connections_);
        if (tracked.entered())
            HandleNotificationRequest(std::move(connection), *environment_.cache);
    };
    if (!notification_host_.Start(common::kNotificationChannel, notification)) {
        StopServiceOnError(msg::kNotificationServerNotStarted);
        return false;
    }
    if (!notification_host_.IsListening()) {
        StopServiceOnError(msg::kNotificationServerNoThread);
        return false;
    }
    return true;
}

int ServiceShell::RunService() {
    running_ = true;
    ended_ = false;
    StatusText(msg::kTextInitializing);
    // A failed initialization sets fatal_ and leaves validation_ready_ false. Nothing else starts,
    // and StopOrder runs at once.
    if (hooks_.initialize_validation && hooks_.initialize_validation() != 0) {
        StopServiceOnError(msg::kCannotInitializeValidation);
    } else {
        validation_ready_ = true;
        environment_.cache = &UserContextCache::Instance();
    }
    if (validation_ready_ && StartChannels()) {
        StatusText(msg::kTextReloadEvent);
        if (auto name = settings::MakeRefreshEventName(settings::kServiceWideRefreshUser,
                                                       settings::kRefreshService)) {
            // Only root changes the machine's settings, so only root may announce a change.
            refresh_worker_ = std::make_unique<common::EventWorker>(
                *name, platform::ObjectScope::Service, [this] { RefreshAllUserSettings(); });
            // A worker that fails to start is dropped, and the service runs on without the refresh
            // event.
            if (!refresh_worker_->Start())
                refresh_worker_.reset();
        }
        settings::ImportCommonCfgFiles();
        const auto system_profile = common::GetSystemProfileDir();
        // The system user's context is loaded before any request, when its profile folder is
        // known.
        if (system_profile && !system_profile->empty()) {
            StatusText(msg::kTextPrecaching);
            environment_.cache->Acquire(platform::kSystemUserName, 0,
                                        platform::Utf8ToUtf16(system_profile->string()));
        }
        if (common::IsDravEInstalled() && hooks_.start_crl_thread) {
            StatusText(msg::kTextCrlThread);
            crl_thread_started_ = hooks_.start_crl_thread();
            if (!crl_thread_started_)
                StopServiceOnError(msg::kCannotStartCrlThread);
        }
        // A stop or fault during start skips the Running report. A failed report stops the service
        // through ReportServiceStatus.
        if (KeepRunning() && ReportServiceStatus(platform::ServiceState::Running, 0, 0)) {
            LogToEventLog(MessageClass::Debug, msg::kServiceStarted);
            StatusText(msg::kTextRunning);
        }
        auto next_object_check = std::chrono::steady_clock::now() + kLostObjectsCheckInterval;
        std::unique_lock lock(wake_mutex_);
        while (KeepRunning()) {
            if (std::chrono::steady_clock::now() >= next_object_check) {
                // Object repair and StopServiceOnError run unlocked. StopServiceOnError calls
                // WakeMainLoop, which takes wake_mutex_ and would block on a lock this thread
                // still held.
                lock.unlock();
                PutBackLostObjects();
                lock.lock();
                next_object_check = std::chrono::steady_clock::now() + kLostObjectsCheckInterval;
            }
            if (!revocation_host_.IsListening()) {
                lock.unlock();
                StopServiceOnError(msg::kRequestServerEnded);
                break;
            }
            if (!notification_host_.IsListening()) {
                lock.unlock();
                StopServiceOnError(msg::kNotificationServerEnded);
                break;
            }
            // With nothing to wake the loop, the timeout bounds how late a dead listener or a due
            // object check is noticed.
            wake_.wait_for(lock, kListenerCheckInterval);
        }
    }
    StopOrder();
    return fatal_ ? 1 : 0;
}

void ServiceShell::StopOrder() {
    running_ = false;
    ReportServiceStatus(platform::ServiceState::StopPending, 0, kStopWaitHintMs);
    StatusText(msg::kTextHalting);
    // The hosts stop before the drain, so no new connection arrives while the old ones are
    // awaited.
    revocation_host_.Stop();
    notification_host_.Stop();
    drained_ = connections_.CloseAndWait(kConnectionDrainLimit);
    if (crl_thread_started_ && hooks_.stop_crl_thread)
        hooks_.stop_crl_thread();
    crl_thread_started_ = false;
    StatusText(msg::kTextClosingEvents);
    refresh_worker_.reset();
    ReportServiceStatus(platform::ServiceState::Stopped, fatal_ ? 1 : 0, 0);
    StatusText(msg::kTextReleasing);
    LogToEventLog(MessageClass::Debug, msg::kServiceStopped);
    // Threads that outlived the drain still use the contexts and the engine: leave both to the
    // process's end rather than free them under those threads.
    if (drained_ && validation_ready_) {
        environment_.cache = nullptr;
        UserContextCache::Reset();
        if (hooks_.release_validation)
            hooks_.release_validation();
        validation_ready_ = false;
    }
    // A stop that left connections running gives exit status 1.
    if (!drained_)
        fatal_ = true;
    ended_ = true;
}

}  // namespace service
