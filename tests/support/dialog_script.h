#pragma once

#include <deque>
#include <functional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// Answers a program's modal windows in order, as a person would: each step waits until a window
// with its object name is the modal window in front, and then runs once. Two steps in a row for
// one window wait for it to be shown again in between. A step that presses a
// button which opens another window must press it with Press, so that the next window runs from
// the event loop and not from inside the step.
namespace stwtest {

class DialogScript : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;

    DialogScript();
    ~DialogScript() override;

    DialogScript& Then(const char* window, Step step);
    // Every step has run.
    bool Done() const { return steps_.empty(); }
    // The object name of the window that the next step waits for, or empty.
    std::string Waiting() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Look();
    // The window answered last is still open beneath the front one, or has gone: a window closed
    // by a step hides first and returns from its loop later, and the window behind it is not in
    // charge before then.
    bool LastWindowGone();

    struct Pending {
        std::string window;
        Step step;
    };
    std::deque<Pending> steps_;
    QTimer timer_;
    QPointer<QWidget> last_;
    int last_showing_ = 0;
    bool last_seen_hidden_ = false;
};

// Clicks the named button of a window from the event loop (after the caller returns).
void Press(QWidget* window, const char* button);

}  // namespace stwtest
