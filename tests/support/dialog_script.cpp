/*
 * Answers modal dialogs from a script. An application-wide event filter counts each window's Show
 * events in a property. A 10 ms timer calls Look, which runs the front step only when the active
 * modal window has the awaited object name. Look also gates on the last answered window and its
 * show count.
 */
#include "tests/support/dialog_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>

namespace stwtest {
namespace {

constexpr int kLookEveryMs = 10;
// Counts the times a window was shown, so that a step can tell a window shown again from one
// that is still up.
constexpr char kShowingProperty[] = "stwkShowing";

int Showing(const QWidget* window) {
    return window->property(kShowingProperty).toInt();
}

}  // namespace

DialogScript::DialogScript() {
    qApp->installEventFilter(this);
    connect(&timer_, &QTimer::timeout, this, &DialogScript::Look);
    timer_.start(kLookEveryMs);
}

DialogScript::~DialogScript() {
    qApp->removeEventFilter(this);
}

bool DialogScript::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        watched->setProperty(kShowingProperty, Showing(static_cast<QWidget*>(watched)) + 1);
    // False, so every event still reaches its target.
    return false;
}

DialogScript& DialogScript::Then(const char* window, Step step) {
    steps_.push_back({window, std::move(step)});
    return *this;
}

std::string DialogScript::Waiting() const {
    return steps_.empty() ? std::string() : steps_.front().window;
}

bool DialogScript::LastWindowGone() {
    if (last_.isNull() || last_->isVisible())
        return true;
    // Hidden on an earlier look, so its loop has returned since.
    if (last_seen_hidden_)
        return true;
    last_seen_hidden_ = true;
    return false;
}

void DialogScript::Look() {
    if (steps_.empty())
        return;
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr || !front->isVisible() ||
        front->objectName() != QString::fromStdString(steps_.front().window))
        return;
    // A different window in front: the one answered last must first have left its loop.
    if (front != last_.data() && !LastWindowGone())
        return;
    // Same window, not shown again since its last step: keep waiting.
    if (front == last_.data() && Showing(front) == last_showing_)
        return;
    // State is updated before the step runs, so a step that reopens its window is compared with
    // the count seen now.
    Pending next = std::move(steps_.front());
    steps_.pop_front();
    last_ = front;
    last_showing_ = Showing(front);
    last_seen_hidden_ = false;
    next.step(front);
}

void Press(QWidget* window, const char* button) {
    auto* found = window->findChild<QAbstractButton*>(QString::fromLatin1(button));
    if (found == nullptr) {
        qWarning("no button %s in %s", button, qPrintable(window->objectName()));
        return;
    }
    // Queued so the click, and any modal loop it opens, runs after the step has returned.
    QMetaObject::invokeMethod(found, &QAbstractButton::click, Qt::QueuedConnection);
}

}  // namespace stwtest
