#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "common/names/event_worker.h"
#include "messages/message_text.h"
#include "monitor/about_dialog.h"
#include "monitor/history_dialog.h"
#include "monitor/machine_values.h"
#include "monitor/monitor_channel.h"
#include "monitor/notification_popup.h"
#include "monitor/ping_thread.h"
#include "monitor/running_restart.h"
#include "monitor/tray_host.h"
#include "monitor/tray_menu.h"
#include "platform/stop_signal.h"

class QMessageBox;
namespace settings {
class Settings;
}

// The monitor while it runs: the tray icon and its menu, an action for each item, the threads
// that watch the service and pick up notifications, the restart, and the windows they show (the
// history, the popup, the About box, message boxes that leave the menu usable).
namespace monitor {

inline constexpr int kWatchPingMs = 1000;
// The console's program, started from the install folder with "/DESKTOP".
inline constexpr char kConsoleProgram[] = "stellcon";

struct MonitorControllerOptions {
    MonitorTiming timing = MonitorTiming::Read();
    RestartLimits restart;
    // The ping thread's clock (the steady clock when empty).
    std::shared_ptr<PingClock> ping_clock;
    // The popup's clock (the system's when empty).
    std::function<int64_t()> popup_clock;
    // Called once the monitor has ended itself (Exit, or the ping thread died).
    std::function<void(int)> on_end;
};

class MonitorController : public QObject, public PopupOwner, private PingObserver {
  public:
    MonitorController(std::unique_ptr<settings::Settings>& settings, MonitorIdentity identity,
                      platform::NamedMutex* event_mutex, NotificationInbox& inbox,
                      std::unique_ptr<TrayHost> tray, MonitorControllerOptions options);
    ~MonitorController() override;

    // Adds the tray icon, starts the threads; false ends the monitor.
    bool Initialize();

    // The menu's actions.
    void ShowHistoryWindow();
    void ToggleSystemEnabled();
    void LaunchConsole();
    void OpenLogFile(uint32_t log_class);
    void ShowAbout();
    // Stops every thread, then removes the icon and ends the monitor.
    void Exit();

    // Offers a restart, unless one runs or is offered already; `handled` runs once the offer is
    // answered (at once when none is made).
    void OfferServiceRestart(std::function<void()> handled = {});
    // New records were picked up: into the history, then to the popup.
    void NotificationsArrived();
    // The user's settings changed: reload them.
    void SettingsChanged();
    void UpdateTrayIcon();
    // Sets the menu's items for the current state; done each time the menu is about to show.
    void UpdateMenuStates();

    // PopupOwner
    void SelectHistoryRecord(uint32_t id) override;
    void ShowHistory(std::optional<uint32_t> id) override;
    QRect TrayGeometry() const override;

    HistoryDialog& history() const { return *history_; }
    TrayMenu* menu() const { return menu_.get(); }
    NotificationPopup* popup() const { return popup_; }
    RestartDialog* restart_dialog() const;
    bool service_error() const;
    bool exited() const { return exited_; }

  private:
    // PingObserver, called on the ping thread.
    bool SystemEnabled() override;
    void ServiceStateChanged() override;
    void OfferRestart(bool wait) override;
    bool TakeRetryRequest() override;

    void ConnectMenu();
    void TrayClicked(TrayHost::Click click);
    // An administrator's Retry restarts the service; another user's asks the ping to try again.
    void OfferAnswered(bool administrator, bool retry);
    void StartRestart();
    void RestartEnded(platform::ErrorCode code);
    void WatchPingThread();
    // Says that nothing on this desktop could open the target.
    void CannotOpen(const QString& target);
    // A box that leaves the program usable; closed with the monitor when still open.
    QMessageBox* OpenBox(stelltext::MessageId caption, stelltext::MessageId text, uint32_t flags,
                         std::span<const stelltext::MessageArg> args = {},
                         std::function<void(int)> answered = {});
    QMessageBox* Keep(QMessageBox* box);
    void CloseWindows();

    std::unique_ptr<settings::Settings>& settings_;
    const MonitorIdentity identity_;
    platform::NamedMutex* const event_mutex_;
    NotificationInbox& inbox_;
    const MonitorControllerOptions options_;

    std::unique_ptr<TrayMenu> menu_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<HistoryDialog> history_;
    QPointer<NotificationPopup> popup_;
    QPointer<AboutDialog> about_;
    QPointer<QMessageBox> offer_box_;
    std::vector<QPointer<QMessageBox>> boxes_;
    std::unique_ptr<RunningRestart> restart_;
    QTimer watch_ping_;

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

    bool exited_ = false;
};

}  // namespace monitor
