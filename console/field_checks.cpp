#include "console/field_checks.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>

#include "console/tab_host.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

// The check runs once the focus has moved (a click that took it has been handled, a tab that
// took it is shown), and only while the window is on the screen.
class LeaveWatcher : public QObject {
  public:
    LeaveWatcher(QLineEdit* field, std::function<void()> check)
        : QObject(field), field_(field), check_(std::move(check)) {
        field->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                QTimer::singleShot(0, this, [this] { Check(); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void Check() {
        if (checking_ || !field_->window()->isVisible())
            return;
        checking_ = true;
        check_();
        checking_ = false;
    }

    QLineEdit* field_;
    std::function<void()> check_;
    bool checking_ = false;
};

}  // namespace

bool CheckNumberField(QLineEdit* field, const NumberFieldRule& rule, int32_t (*stored)(),
                      TabHost& host) {
    // A greyed field cannot be mended: what it holds is what is stored, and stays so.
    if (!field->isEnabled())
        return true;
    // One refusal at a time: a check that starts while another's box is open (the field was
    // left for the button whose own check showed it) has nothing to add.
    static bool refusing = false;
    if (refusing)
        return false;
    const NumberCheck check = CheckNumberText(field->text(), rule.minimum, rule.maximum);
    if (check.verdict == NumberVerdict::kAccepted) {
        if (field->text() != check.shown)
            field->setText(check.shown);
        return true;
    }
    host.ShowTab(rule.tab);
    refusing = true;
    desktop::ShowMessageBox(QString::fromLatin1(kInvalidEntryCaption),
                            QString::fromLatin1(NumberMessage(rule, check.verdict)),
                            stelltext::kMbOk, host.Owner());
    refusing = false;
    field->setText(QString::number(stored()));
    field->setFocus();
    return false;
}

bool CheckCustomFolder(bool custom, const QString& folder, TabIndex tab, const char* message,
                       TabHost& host) {
    if (!custom || !folder.trimmed().isEmpty())
        return true;
    host.ShowTab(tab);
    desktop::ShowMessageBox(QStringLiteral("Invalid Value"), QString::fromLatin1(message),
                            stelltext::kMbOk, host.Owner());
    return false;
}

void OnLeavingField(QLineEdit* field, std::function<void()> check) {
    new LeaveWatcher(field, std::move(check));
}

}  // namespace console
