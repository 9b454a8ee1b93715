/*
 * Follows one service restart from the GUI thread. Start shows the dialog and launches the
 * ServiceRestart thread; a timer then calls Progress every kRestartProgressMs, which polls the
 * thread and turns the elapsed time into a percentage of overall_ms. Finish is the single way out,
 * reached from Progress or from the dialog's cancel callback, and ended_ lets it run once.
 */
#include "monitor/running_restart.h"

#include <algorithm>

namespace monitor {

RunningRestart::RunningRestart(RestartLimits limits, QObject* context,
                               std::function<void(platform::ErrorCode)> ended)
    : limits_(limits), context_(context), on_ended_(std::move(ended)) {
    connect(&progress_, &QTimer::timeout, this, &RunningRestart::Progress);
}

RunningRestart::~RunningRestart() {
    // dialog_ is a QPointer, so once the deleteLater from Finish has run it reads null and this
    // delete does nothing.
    delete dialog_;
}

bool RunningRestart::Start() {
    dialog_ = new RestartDialog(nullptr, [this] { Finish(platform::kErrorCancelled); });
    dialog_->SetProgress(0);
    dialog_->show();
    if (!thread_.Start(limits_)) {
        // ended_ is set so that a later Finish cannot run; on_ended_ is then never called for this
        // restart.
        delete dialog_;
        ended_ = true;
        return false;
    }
    began_ = std::chrono::steady_clock::now();
    progress_.start(kRestartProgressMs);
    return true;
}

void RunningRestart::Activate() {
    if (!dialog_)
        return;
    dialog_->raise();
    dialog_->activateWindow();
}

void RunningRestart::Progress() {
    if (thread_.finished()) {
        Finish(platform::kErrorSuccess);
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began_);
    // Example: overall_ms 30000 and 15000 ms elapsed give 50; 30300 ms gives 101 and a time-out.
    // The max keeps an overall_ms of 0 from dividing by zero.
    const int64_t percent = elapsed.count() * 100 / std::max<uint32_t>(limits_.overall_ms, 1);
    if (percent > 100) {
        Finish(platform::kErrorTimeout);
        return;
    }
    if (dialog_)
        dialog_->SetProgress(static_cast<int>(percent));
}

void RunningRestart::Finish(platform::ErrorCode code) {
    if (ended_)
        return;
    ended_ = true;
    progress_.stop();
    if (dialog_) {
        dialog_->hide();
        dialog_->deleteLater();
    }
    // A thread that still runs is stopped through its waits, never killed.
    const bool finished = thread_.finished();
    // Cancel raises the stop signal and joins, so this call blocks until the thread's waits have
    // returned.
    if (!finished)
        thread_.Cancel();
    // A non-zero code (time-out or cancel) always wins; the thread's own result is used only when
    // Finish came from Progress after the thread had finished.
    const platform::ErrorCode result = code != 0 || !finished ? code : thread_.result();
    // Told from the event loop, so that the owner may delete this restart then.
    QMetaObject::invokeMethod(
        context_, [ended = on_ended_, result] { ended(result); }, Qt::QueuedConnection);
}

}  // namespace monitor
