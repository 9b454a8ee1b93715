/*
 * Drives the tray monitor on the Qt thread: the tray icon and menu, the history window, the popup,
 * message boxes and service restarts. Initialize adds the icon, then starts the ping thread and
 * two event workers, one running NotificationPickup and one for settings changes; these reach the
 * Qt thread only through queued invokeMethod calls. Through PingObserver, the ping thread's
 * OfferRestart can block until an offer is handled, and TakeRetryRequest passes it a
 * non-administrator's retry, both under shared_mutex_. Exit stops the threads before closing
 * windows, and the slots check exited_ so nothing acts after it.
 */
#include "monitor/monitor_controller.h"

#include <array>

#include <QAction>
#include <QMessageBox>
#include <QProcess>

#include "common/helpers/console_switches.h"
#include "common/helpers/user_helpers.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_refresh.h"
#include "desktop/message_boxes.h"
#include "desktop/qt_text.h"
#include "desktop/shell_open.h"
#include "messages/class_log.h"
#include "monitor/log_files.h"
#include "monitor/message_ids.h"
#include "monitor/monitor_icons.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_texts.h"
#include "monitor/tray_menu_state.h"

namespace monitor {
namespace {

// The ping thread looks for a raised stop this often while it waits for an offer to be dealt with.
constexpr auto kOfferWaitSlice = std::chrono::milliseconds(50);

void BringToFront(QWidget* window) {
    window->raise();
    window->activateWindow();
}

}  // namespace

MonitorController::MonitorController(std::unique_ptr<settings::Settings>& settings,
                                     MonitorIdentity identity, platform::NamedMutex* event_mutex,
                                     NotificationInbox& inbox, std::unique_ptr<TrayHost> tray,
                                     MonitorControllerOptions options)
    : settings_(settings),
      identity_(std::move(identity)),
      event_mutex_(event_mutex),
      inbox_(inbox),
      options_(std::move(options)),
      menu_(std::make_unique<TrayMenu>()),
      tray_(std::move(tray)),
      history_(std::make_unique<HistoryDialog>()) {
    // watch_ping_ is connected here, but it is only started in Initialize once the ping thread is
    // running.
    ConnectMenu();
    connect(&watch_ping_, &QTimer::timeout, this, &MonitorController::WatchPingThread);
}

MonitorController::~MonitorController() {
    // Whatever way the monitor goes, no thread outlives it.
    Exit();
    delete popup_;
    // about_ is created with no parent, so only this deletes it.
    delete about_;
}

void MonitorController::ConnectMenu() {
    connect(menu_->history(), &QAction::triggered, this, &MonitorController::ShowHistoryWindow);
    connect(menu_->toggle_system(), &QAction::triggered, this,
            &MonitorController::ToggleSystemEnabled);
    connect(menu_->console(), &QAction::triggered, this, &MonitorController::LaunchConsole);
    // Each log item captures its own class from kLogItemClasses, so item i opens the log of class
    // i.
    for (size_t i = 0; i < kLogItemCount; ++i) {
        connect(menu_->logs()[i], &QAction::triggered, this,
                [this, log_class = kLogItemClasses[i]] { OpenLogFile(log_class); });
    }
    connect(menu_->about(), &QAction::triggered, this, &MonitorController::ShowAbout);
    connect(menu_->exit(), &QAction::triggered, this, &MonitorController::Exit);
    // The menu state is recomputed each time the menu opens, so settings and console switches
    // changed elsewhere show up.
    connect(menu_.get(), &QMenu::aboutToShow, this, &MonitorController::UpdateMenuStates);
}

bool MonitorController::Initialize() {
    tray_->SetIcon(kIconNormal);
    tray_->SetToolTip(desktop::ToQString(TextOr(msg::kTooltipNormal, u"Tallowmere Stellwick")));
    tray_->SetMenu(menu_.get());
    tray_->on_click = [this](TrayHost::Click click) { TrayClicked(click); };
    // No menu yet that a box could keep from the user: this one waits for its answer.
    while (!tray_->Add()) {
        const int answer =
            desktop::ShowMessageBox(msg::kCaptionError, msg::kCannotAddTrayIcon,
                                    stelltext::kMbRetryCancel | desktop::kMbIconStop);
        if (tray_->Add())
            break;
        if (answer != stelltext::kIdRetry)
            return false;
    }
    history_->hide();

    // Ping commands go through SendMonitorCommand with the ping thread's own budget and stop. The
    // thread reports to this object as a PingObserver and uses the options' clock when one is
    // given.
    ping_ = std::make_unique<PingThread>(
        options_.timing, static_cast<PingObserver&>(*this),
        [this](uint32_t budget_ms, const platform::StopSignal* stop) {
            return SendMonitorCommand(common::kCommandPing, budget_ms, *settings_, stop);
        },
        &ServiceIsRunning, options_.ping_clock ? options_.ping_clock : MakeSteadyPingClock());
    // A failed start returns before any event worker exists; MonitorApp then calls Finish, and
    // resetting the controller runs Exit.
    if (!ping_->Start())
        return false;
    watch_ping_.start(kWatchPingMs);

    const auto pickup_name =
        common::MakePickupEventName(identity_.user, static_cast<int>(identity_.session));
    const auto refresh_name =
        settings::MakeRefreshEventName(identity_.user, settings::kRefreshMonitor);
    // Returning false here leaves the ping thread running until Exit stops it.
    if (!pickup_name || !refresh_name)
        return false;
    // The callback runs on the pickup worker's thread, so it only queues NotificationsArrived onto
    // the Qt thread.
    pickup_ = std::make_unique<NotificationPickup>(
        identity_, event_mutex_, inbox_, *settings_, stop_, [this] {
            QMetaObject::invokeMethod(
                this, [this] { NotificationsArrived(); }, Qt::QueuedConnection);
        });
    // Both events are in the user's own namespace: the service (root) sets them there, and no
    // other user can.
    pickup_worker_ = std::make_unique<common::EventWorker>(
        *pickup_name, platform::ObjectScope::User, [this] { pickup_->Run(); });
    refresh_worker_ =
        std::make_unique<common::EventWorker>(*refresh_name, platform::ObjectScope::User, [this] {
            QMetaObject::invokeMethod(
                this, [this] { SettingsChanged(); }, Qt::QueuedConnection);
        });
    // If the pickup worker fails to start, the refresh worker is never started.
    if (!pickup_worker_->Start() || !refresh_worker_->Start())
        return false;
    UpdateTrayIcon();
    UpdateMenuStates();
    return true;
}

void MonitorController::TrayClicked(TrayHost::Click click) {
    if (click == TrayHost::Click::Double)
        ShowHistoryWindow();
    else if (settings_->GetEnableAgent() && service_error())
        OfferServiceRestart();
}

void MonitorController::Exit() {
    if (exited_)
        return;
    exited_ = true;
    watch_ping_.stop();
    // Every thread first, so that none posts to a window or fills a queue that is going.
    stop_.Raise();
    // Wakes a ping thread blocked in OfferRestart, so it sees the stop now rather than after a
    // kOfferWaitSlice.
    offer_handled_signal_.notify_all();
    if (ping_)
        ping_->Stop();
    restart_.reset();
    if (pickup_worker_)
        pickup_worker_->Stop();
    if (refresh_worker_)
        refresh_worker_->Stop();
    tray_->Remove();
    CloseWindows();
    if (options_.on_end)
        options_.on_end(0);
}

void MonitorController::CloseWindows() {
    if (popup_)
        popup_->close();
    if (about_)
        about_->close();
    // Boxes still open answer nothing: the monitor they would answer is gone.
    for (const QPointer<QMessageBox>& box : boxes_)
        delete box;
    boxes_.clear();
    history_->hide();
}

bool MonitorController::service_error() const {
    return ping_ && ping_->service_error();
}

RestartDialog* MonitorController::restart_dialog() const {
    return restart_ ? restart_->dialog() : nullptr;
}

void MonitorController::UpdateTrayIcon() {
    int icon = kIconNormal;
    std::u16string tooltip;
    // Disabled takes priority: the error icon is shown only while the system is enabled.
    if (!settings_->GetEnableAgent()) {
        icon = kIconOff;
        tooltip = TextOr(msg::kTooltipDisabled, u"Tallowmere Stellwick Disabled");
    } else if (service_error()) {
        icon = kIconError;
        tooltip = TextOr(msg::kTooltipError, u"Tallowmere Stellwick ERROR");
    } else {
        tooltip = TextOr(msg::kTooltipNormal, u"Tallowmere Stellwick");
    }
    tray_->SetIcon(icon);
    tray_->SetToolTip(desktop::ToQString(tooltip));
    history_->setWindowIcon(MonitorIcon(icon));
}

void MonitorController::UpdateMenuStates() {
    menu_->SetState(ComputeTrayMenuState(settings_->Snapshot(), common::IsConsoleEnabled(),
                                         common::IsConsoleTabEnabled(u"General")));
}

void MonitorController::NotificationsArrived() {
    if (exited_)
        return;
    common::NotificationQueue batch = inbox_.TakeAll();
    if (batch.empty())
        return;
    // The popup gets only what AddToHistory returns, not the whole batch.
    const common::NotificationQueue kept = history_->AddToHistory(std::move(batch));
    // The popup is created on the first batch and reused afterwards, keeping the alert speed and
    // duration read at that moment.
    if (!popup_) {
        popup_ = new NotificationPopup(*this, settings_->GetAlertSpeed(),
                                       settings_->GetAlertDuration(), options_.popup_clock);
    }
    popup_->AddRecords(kept);
}

void MonitorController::SelectHistoryRecord(uint32_t id) {
    history_->SelectHistoryRecord(id);
}

void MonitorController::ShowHistory(std::optional<uint32_t> id) {
    if (!exited_)
        history_->ShowHistory(id);
}

void MonitorController::ShowHistoryWindow() {
    ShowHistory(std::nullopt);
}

QRect MonitorController::TrayGeometry() const {
    return tray_->Geometry();
}

void MonitorController::ToggleSystemEnabled() {
    if (exited_)
        return;
    // Reloads first, so the toggle flips the value currently saved rather than a stale copy.
    ReloadMonitorSettings(settings_);
    settings_->SetEnableAgent(!settings_->GetEnableAgent());
    SaveMonitorSettings(*settings_);
    UpdateTrayIcon();
    // Turning the system on while the service is in error offers a restart at once.
    if (settings_->GetEnableAgent() && service_error())
        OfferServiceRestart();
}

void MonitorController::SettingsChanged() {
    if (exited_)
        return;
    ReloadMonitorSettings(settings_);
    UpdateTrayIcon();
}

void MonitorController::OpenLogFile(uint32_t log_class) {
    if (exited_)
        return;
    const LogFileLookup lookup =
        FindLogFile(settings_->LogDirectory(), stelltext::LogFileName(log_class));
    switch (lookup.check) {
        case LogFileCheck::kNoFolder:
            OpenBox(msg::kCaptionError, msg::kNoLogFolder,
                    stelltext::kMbOk | desktop::kMbIconExclamation);
            return;
        case LogFileCheck::kMissing:
            OpenBox(msg::kCaptionInformation, msg::kNoLogFile,
                    stelltext::kMbOk | desktop::kMbIconInformation);
            return;
        case LogFileCheck::kFound: {
            const QString path = QString::fromStdString(lookup.path.string());
            // Only a failure reported by the shell open brings up a box, and that box names the
            // path.
            desktop::OpenWithShell(path, this, [this, path](bool opened) {
                if (!opened)
                    CannotOpen(path);
            });
            return;
        }
    }
}

void MonitorController::LaunchConsole() {
    if (exited_)
        return;
    if (!common::IsConsoleEnabled()) {
        OpenBox(msg::kCaptionFeatureDisabled, msg::kFeatureDisabled, stelltext::kMbOk);
        return;
    }
    const auto folder = common::GetInstallPath();
    if (!folder)
        return;
    const QString dir = QString::fromStdString(folder->string());
    // The console runs detached, with the install folder as its working directory and /DESKTOP as
    // its one argument.
    QProcess::startDetached(dir + QLatin1Char('/') + QLatin1String(kConsoleProgram),
                            {QStringLiteral("/DESKTOP")}, dir);
}

void MonitorController::ShowAbout() {
    if (exited_)
        return;
    // Only one About window exists: a second request brings the existing one to the front.
    if (about_) {
        BringToFront(about_);
        return;
    }
    about_ = new AboutDialog(nullptr);
    connect(about_, &AboutDialog::linkOpenFailed, this, &MonitorController::CannotOpen);
    about_->show();
}

void MonitorController::CannotOpen(const QString& target) {
    if (exited_)
        return;
    const QString caption =
        desktop::ToQString(stelltext::FormatMessageText(msg::kCaptionError, {}));
    Keep(desktop::OpenMessageBox(
        caption,
        QStringLiteral("Unable to open %1: no program on this desktop opens it.\n\n"
                       "Logs and links are opened by xdg-open (package xdg-utils) with the "
                       "desktop's program for their kind.")
            .arg(target),
        stelltext::kMbOk | desktop::kMbIconExclamation));
}

QMessageBox* MonitorController::OpenBox(stelltext::MessageId caption, stelltext::MessageId text,
                                        uint32_t flags, std::span<const stelltext::MessageArg> args,
                                        std::function<void(int)> answered) {
    return Keep(desktop::OpenMessageBox(caption, text, flags, args, std::move(answered)));
}

QMessageBox* MonitorController::Keep(QMessageBox* box) {
    // Entries whose box has been deleted are dropped on each add, so boxes_ does not grow with
    // closed boxes.
    std::erase_if(boxes_, [](const QPointer<QMessageBox>& kept) { return kept.isNull(); });
    boxes_.emplace_back(box);
    return box;
}

void MonitorController::OfferServiceRestart(std::function<void()> handled) {
    // done runs on each early return and after an answer, which releases a ping thread that is
    // waiting in OfferRestart.
    const auto done = [handled = std::move(handled)] {
        if (handled)
            handled();
    };
    if (exited_)
        return done();
    // A restart that is still running is brought forward instead of asking again.
    if (restart_ && !restart_->ended()) {
        restart_->Activate();
        return done();
    }
    // One offer at a time: a box already asks the same question.
    if (offer_box_) {
        BringToFront(offer_box_);
        return done();
    }
    // Whether the user is an administrator picks both the text of the offer and what a retry does.
    const bool administrator = common::IsUserAdministrator();
    auto answered = [this, administrator, done](int answer) {
        OfferAnswered(administrator, answer == stelltext::kIdRetry);
        done();
    };
    offer_box_ = OpenBox(msg::kCaptionError,
                         administrator ? msg::kRestartOfferAdministrator : msg::kRestartOfferUser,
                         stelltext::kMbRetryCancel | desktop::kMbIconStop, {}, std::move(answered));
}

void MonitorController::OfferAnswered(bool administrator, bool retry) {
    // The next failure may be offered again at once, even before the answered box is gone.
    offer_box_.clear();
    if (!retry || exited_)
        return;
    if (administrator) {
        StartRestart();
        return;
    }
    // A non-administrator's retry is left for the ping thread to collect through TakeRetryRequest,
    // under the lock both threads share.
    std::lock_guard lock(shared_mutex_);
    retry_request_ = true;
}

void MonitorController::StartRestart() {
    restart_ = std::make_unique<RunningRestart>(
        options_.restart, this, [this](platform::ErrorCode code) { RestartEnded(code); });
    if (restart_->Start())
        return;
    // A restart that could not start is dropped and reported in a topmost box.
    restart_.reset();
    OpenBox(msg::kCaptionError, msg::kRestartNotStarted,
            stelltext::kMbOk | desktop::kMbIconStop | desktop::kMbTopmost);
}

void MonitorController::RestartEnded(platform::ErrorCode code) {
    if (exited_)
        return;
    restart_.reset();
    // On success, both event workers are started again and the ping thread's service error is
    // cleared before the icon is redrawn.
    if (code == platform::kErrorSuccess) {
        pickup_worker_->Start();
        refresh_worker_->Start();
        ping_->clear_service_error();
        UpdateTrayIcon();
        return;
    }
    // The failure code's message text becomes the one argument of the failure box.
    const std::u16string reason = stelltext::FormatMessageText(code, {});
    const std::array<stelltext::MessageArg, 1> args{stelltext::MessageArg(reason)};
    OpenBox(msg::kCaptionError, msg::kRestartFailed,
            stelltext::kMbOk | desktop::kMbIconStop | desktop::kMbTopmost, args);
}

void MonitorController::WatchPingThread() {
    // Runs on each watch_ping_ tick, but acts only once the ping thread reports that it has ended
    // and before any exit.
    if (!ping_ || !ping_->ended() || exited_)
        return;
    // Stopped first, so an ended thread opens only one box.
    watch_ping_.stop();
    // The exit comes after the box has done answering: it closes every box.
    OpenBox(msg::kCaptionError, msg::kPingThreadEnded, stelltext::kMbOk | desktop::kMbIconStop, {},
            [this](int) {
                // Queued, so Exit runs after the box's answer handler returns, because Exit
                // deletes every box still held.
                QMetaObject::invokeMethod(
                    this, [this] { Exit(); }, Qt::QueuedConnection);
            });
}

bool MonitorController::SystemEnabled() {
    return settings_->GetEnableAgent();
}

// Called from the ping thread, so the icon is redrawn on the Qt thread.
void MonitorController::ServiceStateChanged() {
    QMetaObject::invokeMethod(
        this, [this] { UpdateTrayIcon(); }, Qt::QueuedConnection);
}

void MonitorController::OfferRestart(bool wait) {
    // Without wait, the offer is queued and the ping thread goes on at once.
    if (!wait) {
        QMetaObject::invokeMethod(
            this, [this] { OfferServiceRestart(); }, Qt::QueuedConnection);
        return;
    }
    // The lock is held from reading before until wait_for releases it, so the Qt thread cannot
    // raise the count unseen in between.
    std::unique_lock lock(shared_mutex_);
    const uint64_t before = offers_handled_;
    QMetaObject::invokeMethod(
        this,
        [this] {
            OfferServiceRestart([this] {
                std::lock_guard done(shared_mutex_);
                ++offers_handled_;
                offer_handled_signal_.notify_all();
            });
        },
        Qt::QueuedConnection);
    // Waits in kOfferWaitSlice steps until any offer is counted as handled or the stop is raised.
    while (offers_handled_ == before && !stop_.raised())
        offer_handled_signal_.wait_for(lock, kOfferWaitSlice);
}

bool MonitorController::TakeRetryRequest() {
    std::lock_guard lock(shared_mutex_);
    // A pending retry is returned once and cleared, so each answer leads to at most one retry.
    return std::exchange(retry_request_, false);
}

}  // namespace monitor
