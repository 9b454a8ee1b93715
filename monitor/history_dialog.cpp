#include "monitor/history_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/helpers/console_switches.h"
#include "common/helpers/user_helpers.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_refresh.h"
#include "desktop/message_boxes.h"
#include "desktop/qt_text.h"
#include "desktop/shell_open.h"
#include "messages/class_log.h"
#include "monitor/about_dialog.h"
#include "monitor/log_files.h"
#include "monitor/message_ids.h"
#include "monitor/monitor_icons.h"
#include "monitor/monitor_settings.h"
#include "monitor/restart_dialog.h"
#include "monitor/tray_menu_state.h"
#include "platform/objects/named_objects.h"

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

// The ping thread looks for a raised stop this often while it waits for an offer to be dealt with.
constexpr auto kOfferWaitSlice = std::chrono::milliseconds(50);
// Column widths as parts of the list's width.
constexpr double kColumnShares[] = {0.06, 0.6, 0.29};
constexpr int kListIconSize = 16;
constexpr QSize kWindowSize(440, 400);

// The id's text, or the fixed text when the table gives none.
QString TextOr(stelltext::MessageId id, const char* fixed) {
    const std::u16string text = stelltext::FormatMessageText(id, {});
    if (text.empty() || text == stelltext::kFailureText)
        return QString::fromLatin1(fixed);
    return desktop::ToQString(text);
}

// Windows line breaks as Qt shows them.
QString PlainLines(std::u16string_view text) {
    return desktop::ToQString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

HistoryDialog::HistoryDialog(std::unique_ptr<settings::Settings>& settings,
                             MonitorIdentity identity, platform::NamedMutex* event_mutex,
                             NotificationInbox& inbox, std::unique_ptr<TrayHost> tray,
                             HistoryDialogOptions options)
    : settings_(settings),
      identity_(std::move(identity)),
      event_mutex_(event_mutex),
      inbox_(inbox),
      tray_(std::move(tray)),
      options_(std::move(options)) {
    setObjectName("HistoryDialog");
    setWindowTitle(QStringLiteral("Stellwick Notification History"));
    BuildWindow();
    BuildMenu();
    connect(&watch_ping_, &QTimer::timeout, this, &HistoryDialog::WatchPingThread);
    connect(&restart_progress_, &QTimer::timeout, this, &HistoryDialog::RestartProgress);
}

HistoryDialog::~HistoryDialog() {
    // Whatever way the window goes, no thread outlives it.
    Exit();
    delete popup_;
    delete about_;
    delete restart_dialog_;
}

void HistoryDialog::BuildWindow() {
    setWindowIcon(MonitorIcon(kIconNormal));
    resize(kWindowSize);

    list_ = new QTreeWidget(this);
    list_->setObjectName("1010");
    list_->setColumnCount(3);
    list_->setHeaderLabels({QString(), TextOr(msg::kColumnCertificate, "Certificate"),
                            TextOr(msg::kColumnTime, "Time")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setIconSize(QSize(kListIconSize, kListIconSize));
    list_->setMouseTracking(true);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    list_->header()->setStretchLastSection(false);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const auto* current = list_->currentItem();
        std::optional<uint32_t> selected;
        if (current != nullptr)
            selected = current->data(0, Qt::UserRole).toUInt();
        history_.SortBy(column);
        RenderList(selected);
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &HistoryDialog::ShowDetails);

    details_ = new QPlainTextEdit(this);
    details_->setObjectName("1016");
    details_->setReadOnly(true);

    auto* notifications = new QGroupBox(QStringLiteral("Notifications"), this);
    auto* notifications_layout = new QVBoxLayout(notifications);
    notifications_layout->addWidget(list_);
    auto* details_box = new QGroupBox(QStringLiteral("Details"), this);
    auto* details_layout = new QVBoxLayout(details_box);
    details_layout->addWidget(details_);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName("IDOK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &HistoryDialog::HideToTray);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notifications, 3);
    layout->addWidget(details_box, 2);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

void HistoryDialog::BuildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName("129");
    const auto add = [this](QMenu* into, int command, const QString& text) {
        QAction* action = into->addAction(text);
        action->setObjectName(QString::number(command));
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
        return action;
    };
    menu_->setDefaultAction(add(menu_, kCommandHistory, QStringLiteral("Notification History")));
    menu_->addSeparator();
    toggle_action_ =
        add(menu_, kCommandToggleSystem, TextOr(msg::kDisableSystem, "Disable Client"));
    add(menu_, kCommandConsole, QStringLiteral("Management Console"));
    QMenu* logs = menu_->addMenu(QStringLiteral("Logs"));
    logs->setObjectName("Logs");
    const char* log_texts[] = {"Good Responses", "Revoked Responses", "Unknown Responses", "Errors",
                               "Debug Log"};
    for (int i = 0; i < static_cast<int>(kLogItemCount); ++i)
        log_actions_[i] = add(logs, kCommandLogGood + i, QString::fromLatin1(log_texts[i]));
    menu_->addSeparator();
    add(menu_, kCommandAbout, QStringLiteral("About"));
    add(menu_, kCommandExit, QStringLiteral("Exit"));
    connect(menu_, &QMenu::aboutToShow, this, &HistoryDialog::UpdateMenuStates);
}

bool HistoryDialog::Initialize() {
    tray_->SetIcon(kIconNormal);
    tray_->SetToolTip(TextOr(msg::kTooltipNormal, "Tallowmere Stellwick"));
    tray_->SetMenu(menu_);
    tray_->on_click = [this](TrayHost::Click click) {
        if (click == TrayHost::Click::Double)
            RunCommand(kCommandHistory);
        else if (settings_->GetEnableAgent() && service_error())
            OfferServiceRestart();
    };
    while (!tray_->Add()) {
        const int answer = Box(msg::kCaptionError, msg::kCannotAddTrayIcon,
                               stelltext::kMbRetryCancel | desktop::kMbIconStop);
        if (tray_->Add())
            break;
        if (answer != stelltext::kIdRetry)
            return false;
    }
    hide();

    ping_ = std::make_unique<PingThread>(
        options_.timing, static_cast<PingObserver&>(*this),
        [this](uint32_t budget_ms, const platform::StopSignal* stop) {
            return SendMonitorCommand(common::kCommandPing, budget_ms, *settings_, stop);
        },
        &ServiceIsRunning);
    if (!ping_->Start())
        return false;
    watch_ping_.start(kWatchPingMs);

    const auto pickup_name =
        common::MakePickupEventName(identity_.user, static_cast<int>(identity_.session));
    const auto refresh_name =
        settings::MakeRefreshEventName(identity_.user, settings::kRefreshMonitor);
    if (!pickup_name || !refresh_name)
        return false;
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
    if (!pickup_worker_->Start() || !refresh_worker_->Start())
        return false;
    UpdateTrayIcon();
    UpdateMenuStates();
    return true;
}

void HistoryDialog::Exit() {
    if (exited_)
        return;
    exited_ = true;
    watch_ping_.stop();
    restart_progress_.stop();
    // Every thread first, so that none posts to a window or fills a queue that is going.
    stop_.Raise();
    offer_handled_signal_.notify_all();
    if (ping_)
        ping_->Stop();
    if (restart_)
        restart_->Cancel();
    if (pickup_worker_)
        pickup_worker_->Stop();
    if (refresh_worker_)
        refresh_worker_->Stop();
    tray_->Remove();
    if (popup_)
        popup_->close();
    if (about_)
        about_->close();
    if (restart_dialog_) {
        restart_dialog_->hide();
        restart_dialog_->deleteLater();
    }
    hide();
    if (options_.on_end)
        options_.on_end(0);
}

bool HistoryDialog::service_error() const {
    return ping_ && ping_->service_error();
}

void HistoryDialog::UpdateTrayIcon() {
    int icon = kIconNormal;
    QString tooltip;
    if (!settings_->GetEnableAgent()) {
        icon = kIconOff;
        tooltip = TextOr(msg::kTooltipDisabled, "Tallowmere Stellwick Disabled");
    } else if (service_error()) {
        icon = kIconError;
        tooltip = TextOr(msg::kTooltipError, "Tallowmere Stellwick ERROR");
    } else {
        tooltip = TextOr(msg::kTooltipNormal, "Tallowmere Stellwick");
    }
    tray_->SetIcon(icon);
    tray_->SetToolTip(tooltip);
    setWindowIcon(MonitorIcon(icon));
}

void HistoryDialog::NotificationsArrived() {
    if (exited_)
        return;
    common::NotificationQueue batch = inbox_.TakeAll();
    if (batch.empty())
        return;
    const common::NotificationQueue kept = history_.Add(std::move(batch));
    RenderList(std::nullopt);
    if (!popup_) {
        popup_ = new NotificationPopup(*this, settings_->GetAlertSpeed(),
                                       settings_->GetAlertDuration(), options_.popup_clock);
    }
    popup_->AddRecords(kept);
}

void HistoryDialog::RenderList(std::optional<uint32_t> select_id) {
    const QSignalBlocker block(list_);
    list_->clear();
    QTreeWidgetItem* selected = nullptr;
    for (const common::Notification& record : history_.rows()) {
        auto* item = new QTreeWidgetItem(list_);
        item->setIcon(0, MonitorIcon(StatusIconOf(record.type)));
        item->setText(1, desktop::ToQString(record.certificate_name));
        item->setText(2, desktop::ToQString(FormatHistoryTime(record.time)));
        item->setData(0, Qt::UserRole, record.id);
        if (select_id && record.id == *select_id && selected == nullptr)
            selected = item;
    }
    if (selected != nullptr)
        list_->setCurrentItem(selected);
    ShowDetails();
}

void HistoryDialog::ShowDetails() {
    details_->clear();
    const QTreeWidgetItem* item = list_->currentItem();
    if (item == nullptr || !item->isSelected())
        return;
    const auto row = history_.FindRow(item->data(0, Qt::UserRole).toUInt());
    if (!row)
        return;
    const common::Notification& record = history_.rows()[*row];
    details_->setPlainText(PlainLines(
        stelltext::FormatMessage(msg::kDetails, record.certificate_name, record.details)));
}

void HistoryDialog::SelectHistoryRecord(uint32_t id) {
    if (!isVisible())
        return;
    const auto row = history_.FindRow(id);
    if (!row)
        return;
    QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(*row));
    list_->scrollToItem(item);
    list_->setCurrentItem(item);
}

void HistoryDialog::ShowHistory(std::optional<uint32_t> id) {
    show();
    if (id)
        SelectHistoryRecord(*id);
    raise();
    activateWindow();
}

QRect HistoryDialog::TrayGeometry() const {
    return tray_->Geometry();
}

void HistoryDialog::HideToTray() {
    hide();
}

void HistoryDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    HideToTray();
}

void HistoryDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitColumns();
}

void HistoryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitColumns();
}

void HistoryDialog::FitColumns() {
    const int width = list_->viewport()->width();
    for (int column = 0; column < 3; ++column)
        list_->setColumnWidth(column, static_cast<int>(kColumnShares[column] * width));
}

void HistoryDialog::reject() {
    HideToTray();
}

void HistoryDialog::RunCommand(int command) {
    if (exited_)
        return;
    switch (command) {
        case kCommandHistory:
            ShowHistory(std::nullopt);
            break;
        case kCommandToggleSystem:
            ToggleSystemEnabled();
            break;
        case kCommandConsole:
            LaunchConsole();
            break;
        case kCommandLogGood:
        case kCommandLogRevoked:
        case kCommandLogUnknown:
        case kCommandLogErrors:
        case kCommandLogDebug:
            OpenLogFile(kLogItemClasses[static_cast<size_t>(command - kCommandLogGood)]);
            break;
        case kCommandAbout:
            ShowAbout();
            break;
        case kCommandExit:
            Exit();
            break;
        default:
            break;
    }
}

void HistoryDialog::UpdateMenuStates() {
    const TrayMenuState state = ComputeTrayMenuState(*settings_, common::IsConsoleEnabled(),
                                                     common::IsConsoleTabEnabled(u"General"));
    toggle_action_->setText(desktop::ToQString(state.toggle_text));
    toggle_action_->setEnabled(state.toggle_enabled);
    for (size_t i = 0; i < kLogItemCount; ++i)
        log_actions_[i]->setEnabled(state.log_enabled[i]);
}

void HistoryDialog::ToggleSystemEnabled() {
    ReloadMonitorSettings(settings_);
    settings_->SetEnableAgent(!settings_->GetEnableAgent());
    SaveMonitorSettings(*settings_);
    UpdateTrayIcon();
    if (settings_->GetEnableAgent() && service_error())
        OfferServiceRestart();
}

void HistoryDialog::SettingsChanged() {
    if (exited_)
        return;
    ReloadMonitorSettings(settings_);
    UpdateTrayIcon();
}

void HistoryDialog::OpenLogFile(uint32_t log_class) {
    const LogFileLookup lookup =
        FindLogFile(settings_->LogDirectory(), stelltext::LogFileName(log_class));
    switch (lookup.check) {
        case LogFileCheck::kNoFolder:
            Box(msg::kCaptionError, msg::kNoLogFolder,
                stelltext::kMbOk | desktop::kMbIconExclamation);
            return;
        case LogFileCheck::kMissing:
            Box(msg::kCaptionInformation, msg::kNoLogFile,
                stelltext::kMbOk | desktop::kMbIconInformation);
            return;
        case LogFileCheck::kFound:
            desktop::OpenWithShell(QString::fromStdString(lookup.path.string()));
            return;
    }
}

void HistoryDialog::LaunchConsole() {
    if (!common::IsConsoleEnabled()) {
        Box(msg::kCaptionFeatureDisabled, msg::kFeatureDisabled, stelltext::kMbOk);
        return;
    }
    const auto folder = common::GetInstallPath();
    if (!folder)
        return;
    const QString dir = QString::fromStdString(folder->string());
    QProcess::startDetached(dir + QLatin1Char('/') + QLatin1String(kConsoleProgram),
                            {QStringLiteral("/DESKTOP")}, dir);
}

void HistoryDialog::ShowAbout() {
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    about_ = new AboutDialog(nullptr);
    about_->show();
}

int HistoryDialog::Box(stelltext::MessageId caption, stelltext::MessageId text, uint32_t flags,
                       std::span<const stelltext::MessageArg> args) {
    return desktop::ShowMessageBox(caption, text, flags, args, nullptr);
}

int HistoryDialog::OfferServiceRestart() {
    if (exited_)
        return 0;
    if (restart_) {
        if (restart_dialog_) {
            restart_dialog_->raise();
            restart_dialog_->activateWindow();
        }
        return 1;
    }
    // One offer at a time: a box already asks the same question.
    if (offer_open_)
        return 0;
    offer_open_ = true;
    int started = 0;
    if (common::IsUserAdministrator()) {
        const int answer = Box(msg::kCaptionError, msg::kRestartOfferAdministrator,
                               stelltext::kMbRetryCancel | desktop::kMbIconStop);
        if (answer == stelltext::kIdRetry && !exited_) {
            restart_dialog_ = new RestartDialog(nullptr, [this] { FinishServiceRestart(1223); });
            restart_dialog_->SetProgress(0);
            restart_dialog_->show();
            restart_ = std::make_unique<ServiceRestart>();
            if (restart_->Start(options_.restart)) {
                restart_began_ = Clock::now();
                restart_progress_.start(kRestartProgressMs);
                started = 1;
            } else {
                restart_.reset();
                delete restart_dialog_;
                Box(msg::kCaptionError, msg::kRestartNotStarted,
                    stelltext::kMbOk | desktop::kMbIconStop | desktop::kMbTopmost);
            }
        }
    } else {
        const int answer = Box(msg::kCaptionError, msg::kRestartOfferUser,
                               stelltext::kMbRetryCancel | desktop::kMbIconStop);
        if (answer == stelltext::kIdRetry) {
            std::lock_guard lock(shared_mutex_);
            retry_request_ = true;
        }
    }
    offer_open_ = false;
    return started;
}

void HistoryDialog::RestartProgress() {
    if (!restart_) {
        restart_progress_.stop();
        return;
    }
    if (restart_->finished()) {
        FinishServiceRestart(0);
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restart_began_);
    const int64_t percent =
        elapsed.count() * 100 / std::max<uint32_t>(options_.restart.overall_ms, 1);
    if (percent > 100) {
        FinishServiceRestart(platform::kErrorTimeout);
        return;
    }
    if (restart_dialog_)
        restart_dialog_->SetProgress(static_cast<int>(percent));
}

void HistoryDialog::FinishServiceRestart(platform::ErrorCode code) {
    restart_progress_.stop();
    if (restart_dialog_) {
        restart_dialog_->hide();
        restart_dialog_->deleteLater();
    }
    if (!restart_)
        return;
    // A thread that still runs is stopped through its waits, never killed.
    const bool ended = restart_->finished();
    if (!ended)
        restart_->Cancel();
    const platform::ErrorCode result = ended ? restart_->result() : code;
    restart_.reset();
    if (code == 0 && result == 0) {
        pickup_worker_->Start();
        refresh_worker_->Start();
        ping_->clear_service_error();
        UpdateTrayIcon();
        return;
    }
    const std::u16string reason = stelltext::FormatMessageText(code != 0 ? code : result, {});
    const std::array<stelltext::MessageArg, 1> args{stelltext::MessageArg(reason)};
    Box(msg::kCaptionError, msg::kRestartFailed,
        stelltext::kMbOk | desktop::kMbIconStop | desktop::kMbTopmost, args);
}

void HistoryDialog::WatchPingThread() {
    if (!ping_ || !ping_->ended() || exited_)
        return;
    watch_ping_.stop();
    Box(msg::kCaptionError, msg::kPingThreadEnded, stelltext::kMbOk | desktop::kMbIconStop);
    Exit();
}

bool HistoryDialog::SystemEnabled() {
    return settings_->GetEnableAgent();
}

void HistoryDialog::ServiceStateChanged() {
    QMetaObject::invokeMethod(
        this, [this] { UpdateTrayIcon(); }, Qt::QueuedConnection);
}

void HistoryDialog::OfferRestart(bool wait) {
    if (!wait) {
        QMetaObject::invokeMethod(
            this, [this] { OfferServiceRestart(); }, Qt::QueuedConnection);
        return;
    }
    std::unique_lock lock(shared_mutex_);
    const uint64_t before = offers_handled_;
    QMetaObject::invokeMethod(
        this,
        [this] {
            OfferServiceRestart();
            std::lock_guard done(shared_mutex_);
            ++offers_handled_;
            offer_handled_signal_.notify_all();
        },
        Qt::QueuedConnection);
    while (offers_handled_ == before && !stop_.raised())
        offer_handled_signal_.wait_for(lock, kOfferWaitSlice);
}

bool HistoryDialog::TakeRetryRequest() {
    std::lock_guard lock(shared_mutex_);
    return std::exchange(retry_request_, false);
}

}  // namespace monitor
