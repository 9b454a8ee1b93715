#pragma once

#include <functional>
#include <memory>

#include "monitor/monitor_channel.h"
#include "monitor/monitor_controller.h"
#include "platform/objects/named_objects.h"

namespace settings {
class Settings;
}

// The monitor program of one user in one session: single instance, the presence the service
// looks for, the controller for the program's life, and the exit in order.
namespace monitor {

// The single-instance mutex is waited on this long before the monitor counts as running.
inline constexpr uint32_t kInstanceWaitMs = 1000;

struct MonitorOptions {
    // The tray icon (the desktop's own when empty).
    std::function<std::unique_ptr<TrayHost>()> make_tray;
    MonitorControllerOptions controller;
};

class MonitorApp {
  public:
    explicit MonitorApp(MonitorOptions options = {});
    ~MonitorApp();
    MonitorApp(const MonitorApp&) = delete;
    MonitorApp& operator=(const MonitorApp&) = delete;

    // Start, the event loop, exit; the program's exit code.
    int Run();

    // The start up to a running controller. False when the monitor ends at once (another
    // runs: the box was shown), with the code in *exit_code.
    bool Start(int* exit_code);
    // After the controller has ended: frees what the queue holds, sends Leave, lets the mutexes go.
    void Finish();

    MonitorController* controller() const { return controller_.get(); }
    NotificationInbox& inbox() { return inbox_; }

  private:
    MonitorOptions options_;
    MonitorIdentity identity_;
    std::unique_ptr<platform::NamedMutex> event_mutex_;
    std::unique_ptr<platform::NamedMutex> instance_mutex_;
    std::unique_ptr<platform::NamedMutex> presence_mutex_;
    bool instance_owned_ = false;
    std::unique_ptr<settings::Settings> settings_;
    NotificationInbox inbox_;
    std::unique_ptr<MonitorController> controller_;
};

}  // namespace monitor
