#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <QDialog>
#include <QTimer>

#include "service/standalone/standalone_api.h"
#include "service/standalone/standalone_text.h"
#include "service/standalone/window_layout.h"

class QPlainTextEdit;
class QPushButton;

// The window beside the stand-alone service: the body's step texts in a read-only text, and
// "Quit", which stops the body in its normal stop order. The window closes only once the body has
// ended, however it is asked to go (Quit, Escape, the close box, a signal, the session's end).
namespace standalone {

// How often a Quit looks whether the body has ended.
inline constexpr int kEndedCheckMs = 50;

class StandaloneWindow : public QDialog {
    Q_OBJECT

  public:
    explicit StandaloneWindow(const StwkStandaloneService& service, QWidget* parent = nullptr);
    // A body that still runs is asked to stop and waited for.
    ~StandaloneWindow() override;

    // Runs the service body on a thread of its own (RunServiceThread). Once only.
    void StartService();
    // The step text of a message id. Any thread.
    void ShowStepText(uint32_t id);
    // Any thread.
    void AppendText(std::u16string_view text);
    // Disables the button, asks the body to stop and closes the window once it has ended.
    void Quit();
    // The body's exit status once it has ended.
    std::optional<int> service_status() const;

  protected:
    // Escape and the close box: a Quit; the window stays until the body has ended.
    void reject() override;

  private:
    void RunServiceThread();
    void PostText();
    void ShowText();
    void CloseWhenEnded();

    StwkStandaloneService service_;
    StandaloneText text_;
    QPlainTextEdit* edit_;
    QPushButton* quit_;
    QTimer ended_timer_;
    std::atomic<bool> text_posted_{false};
    // Set by the body's thread once it has ended: never before it started.
    std::atomic<bool> service_ended_{false};
    std::atomic<int> service_status_{0};
    std::thread thread_;
};

}  // namespace standalone
