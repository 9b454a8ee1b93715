#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include "tests/support/desktop_session.h"

// Answers each modal dialog of the console with a given object name each time it opens, as a
// person would: the answer fills in fields and presses buttons. A dialog that stays open after
// its answer (a refused entry) is not answered again until it has closed and opened anew.
namespace console_test {

class DialogAnswer {
  public:
    using Answer = std::function<void(QDialog*)>;
    DialogAnswer(const char* name, Answer answer) : name_(name), answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(10);
    }
    int opened() const { return opened_; }

  private:
    void Look() {
        if (busy_)
            return;
        std::vector<QDialog*> visible;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible() &&
                dialog->objectName() == QLatin1String(name_))
                visible.push_back(dialog);
        }
        for (QDialog* dialog : visible) {
            if (seen_.count(dialog) != 0)
                continue;
            seen_.insert(dialog);
            // A dialog that closed is answered again when it next opens.
            QObject::connect(
                dialog, &QDialog::finished, &timer_, [this, dialog] { seen_.erase(dialog); },
                Qt::SingleShotConnection);
            ++opened_;
            busy_ = true;
            answer_(dialog);
            busy_ = false;
        }
    }

    const char* name_;
    Answer answer_;
    QTimer timer_;
    std::set<QDialog*> seen_;
    int opened_ = 0;
    bool busy_ = false;
};

// Writes what the dialog shows to the build's screenshot folder, to be looked at.
inline void KeepShot(QWidget* dialog, const std::string& name) {
    dialog->grab().save(QString::fromStdString((stwtest::ScreenshotDir() / name).string()));
}

}  // namespace console_test
