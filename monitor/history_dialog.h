#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "common/names/event_worker.h"
#include "messages/message_text.h"
#include "monitor/about_dialog.h"
#include "monitor/history_list.h"
#include "monitor/machine_values.h"
#include "monitor/monitor_channel.h"
#include "monitor/notification_popup.h"
#include "monitor/ping_thread.h"
#include "monitor/restart_dialog.h"
#include "monitor/service_restart.h"
#include "monitor/tray_host.h"
#include "platform/stop_signal.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
namespace settings {
class Settings;
}

// The Notification History window, which is also the monitor's main window: hidden in the tray
// until opened. It owns the tray icon and its menu, the popup, the About box, the restart and
// every thread of the monitor (ping, restart, pickup and refresh watchers).
namespace monitor {

// Menu commands, by their numbers.
enum MonitorCommand : int {
    kCommandLogGood = 32781,
    kCommandLogRevoked = 32782,
    kCommandLogUnknown = 32783,
    kCommandLogErrors = 32784,
    kCommandLogDebug = 32785,
    kCommandHistory = 32786,
    kCommandToggleSystem = 32787,
    kCommandConsole = 32788,
    kCommandExit = 32789,
    kCommandAbout = 57664,
};

inline constexpr int kWatchPingMs = 1000;
inline constexpr int kRestartProgressMs = 20;
// The console's program, started from the install folder with "/DESKTOP".
inline constexpr char kConsoleProgram[] = "stellcon";

struct HistoryDialogOptions {
    MonitorTiming timing = MonitorTiming::Read();
    RestartLimits restart;
    // The popup's clock (the system's when empty).
    std::function<int64_t()> popup_clock;
    // Called once the monitor has ended itself (Exit, or the ping thread died).
    std::function<void(int)> on_end;
};

class HistoryDialog : public QDialog, public PopupOwner, private PingObserver {
  public:
    HistoryDialog(std::unique_ptr<settings::Settings>& settings, MonitorIdentity identity,
                  platform::NamedMutex* event_mutex, NotificationInbox& inbox,
                  std::unique_ptr<TrayHost> tray, HistoryDialogOptions options);
    ~HistoryDialog() override;

    // Adds the tray icon, starts the threads; false ends the monitor.
    bool Initialize();
    // Stops every thread, then removes the icon and ends the monitor.
    void Exit();

    void UpdateTrayIcon();
    // New records were picked up: into the history, then to the popup.
    void NotificationsArrived();
    // The user's settings changed: reload them.
    void SettingsChanged();
    // 1 when a restart runs or was started.
    int OfferServiceRestart();
    void ToggleSystemEnabled();
    void OpenLogFile(uint32_t log_class);
    void LaunchConsole();
    void ShowAbout();
    // Runs a menu command by its number.
    void RunCommand(int command);
    // Sets the menu's items for the current state; done each time the menu is about to show.
    void UpdateMenuStates();

    // PopupOwner
    void SelectHistoryRecord(uint32_t id) override;
    void ShowHistory(std::optional<uint32_t> id) override;
    QRect TrayGeometry() const override;

    QMenu* menu() const { return menu_; }
    NotificationPopup* popup() const { return popup_; }
    RestartDialog* restart_dialog() const { return restart_dialog_; }
    bool service_error() const;
    bool exited() const { return exited_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

  private:
    // PingObserver, called on the ping thread.
    bool SystemEnabled() override;
    void ServiceStateChanged() override;
    void OfferRestart(bool wait) override;
    bool TakeRetryRequest() override;

    void BuildMenu();
    void BuildWindow();
    void RenderList(std::optional<uint32_t> select_id);
    // The columns keep their parts of the list's width.
    void FitColumns();
    void ShowDetails();
    void WatchPingThread();
    void RestartProgress();
    void FinishServiceRestart(platform::ErrorCode code);
    void HideToTray();
    int Box(stelltext::MessageId caption, stelltext::MessageId text, uint32_t flags,
            std::span<const stelltext::MessageArg> args = {});

    std::unique_ptr<settings::Settings>& settings_;
    const MonitorIdentity identity_;
    platform::NamedMutex* const event_mutex_;
    NotificationInbox& inbox_;
    std::unique_ptr<TrayHost> tray_;
    const HistoryDialogOptions options_;

    QMenu* menu_ = nullptr;
    QAction* toggle_action_ = nullptr;
    QAction* log_actions_[5] = {};
    QTreeWidget* list_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    HistoryList history_;

    QPointer<NotificationPopup> popup_;
    QPointer<AboutDialog> about_;
    QPointer<RestartDialog> restart_dialog_;
    std::unique_ptr<ServiceRestart> restart_;
    std::chrono::steady_clock::time_point restart_began_;
    QTimer watch_ping_;
    QTimer restart_progress_;

    // Raised by Exit: ends every wait of the threads below.
    platform::StopSignal stop_;
    std::unique_ptr<NotificationPickup> pickup_;
    std::unique_ptr<common::EventWorker> pickup_worker_;
    std::unique_ptr<common::EventWorker> refresh_worker_;
    std::unique_ptr<PingThread> ping_;

    std::mutex shared_mutex_;  // the retry request and the ping's wait for an offer
    std::condition_variable offer_handled_signal_;
    bool retry_request_ = false;
    uint64_t offers_handled_ = 0;

    bool offer_open_ = false;
    bool exited_ = false;
};

}  // namespace monitor
