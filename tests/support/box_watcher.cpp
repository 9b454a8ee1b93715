/*
 * Polls the application's top-level widgets every 10 ms from the constructor onward, and picks out
 * visible message boxes that carry the desktop library's object name. It records each such box
 * once, with the caption and text ids it holds as dynamic properties and its caption and text,
 * then clicks one of its buttons. CountOf counts the recorded boxes for one text id.
 */
#include "tests/support/box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include "desktop/message_boxes.h"

namespace stwtest {
namespace {

constexpr int kLookEveryMs = 10;

}  // namespace

BoxWatcher::BoxWatcher(Answer answer) : answer_(std::move(answer)) {
    connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Look);
    timer_.start(kLookEveryMs);
}

int BoxWatcher::CountOf(uint32_t text_id) const {
    int count = 0;
    for (const auto& box : boxes_)
        count += box.text_id == text_id ? 1 : 0;
    return count;
}

void BoxWatcher::Look() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible() ||
            box->objectName() != QLatin1String(desktop::kMessageBoxObjectName) ||
            box->property("stwkSeen").toBool())
            continue;
        // Tagging the box keeps a later tick from recording and answering it again while it is
        // still closing.
        box->setProperty("stwkSeen", true);
        SeenBox seen{box->property("captionId").toUInt(), box->property("textId").toUInt(),
                     box->windowTitle(), box->text()};
        boxes_.push_back(seen);
        // The chosen button falls back in order: the answer's button if the box has it, then the
        // escape button, then the first button. A box with no buttons is recorded but stays open.
        QAbstractButton* button = answer_ ? box->button(answer_(seen)) : nullptr;
        if (button == nullptr)
            button = box->escapeButton();
        if (button == nullptr && !box->buttons().isEmpty())
            button = box->buttons().front();
        if (button != nullptr)
            button->click();
    }
}

}  // namespace stwtest
