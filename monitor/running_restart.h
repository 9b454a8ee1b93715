#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "monitor/restart_dialog.h"
#include "monitor/service_restart.h"
#include "platform/win_error.h"

// A restart of the service as the user follows it: the restart thread, the dialog with its
// progress and "Cancel", and the limit after which the monitor gives up on the thread.
namespace monitor {

inline constexpr int kRestartProgressMs = 20;

class RunningRestart : public QObject {
  public:
    // `ended` is called once, later on `context`'s thread: with 0 when the service was restarted,
    // else the thread's error, kErrorTimeout past the limit or kErrorCancelled when the user
    // cancelled.
    RunningRestart(RestartLimits limits, QObject* context,
                   std::function<void(platform::ErrorCode)> ended);
    ~RunningRestart() override;

    // Shows the dialog and starts the thread; false (and nothing shown) when it cannot start.
    bool Start();
    // Brings the dialog to the front.
    void Activate();
    bool ended() const { return ended_; }
    RestartDialog* dialog() const { return dialog_; }

  private:
    void Progress();
    void Finish(platform::ErrorCode code);

    const RestartLimits limits_;
    QObject* const context_;
    const std::function<void(platform::ErrorCode)> on_ended_;
    QPointer<RestartDialog> dialog_;
    ServiceRestart thread_;
    std::chrono::steady_clock::time_point began_;
    QTimer progress_;
    bool ended_ = false;
};

}  // namespace monitor
