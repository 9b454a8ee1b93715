/*
 * Builds the restart dialog, a label, a 0..100 progress bar and a centred "Cancel" button, and
 * routes every rejection, from the button or from closing the window, into the owner's cancel
 * callback instead of the dialog's own closing.
 */
#include "monitor/restart_dialog.h"

#include <algorithm>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "monitor/message_ids.h"

namespace monitor {

RestartDialog::RestartDialog(QWidget* parent, std::function<void()> cancel)
    : QDialog(parent), cancel_(std::move(cancel)) {
    setObjectName("171");
    setWindowTitle(QStringLiteral("Tallowmere Stellwick"));
    auto* text = new QLabel(
        QStringLiteral("Attempting to restart the Tallowmere Validation Service..."), this);
    text->setObjectName("1027");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("1028");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    auto* cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_button->setObjectName("IDCANCEL");
    // The button goes through the overridden reject, so the button, Escape and closing the window
    // all end up in cancel_.
    connect(cancel_button, &QPushButton::clicked, this, &RestartDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(progress_);
    layout->addWidget(cancel_button, 0, Qt::AlignHCenter);
    // Measured after the layout holds all three widgets, so the width fits the text plus 40 pixels
    // and does not follow later changes.
    setFixedWidth(sizeHint().width() + 40);
}

void RestartDialog::SetProgress(int percent) {
    // Values outside 0..100 are pinned to the nearest end.
    progress_->setValue(std::clamp(percent, 0, 100));
}

void RestartDialog::reject() {
    // QDialog::reject is not called, so the dialog stays on screen until the callback hides it; an
    // empty callback makes "Cancel" do nothing.
    if (cancel_)
        cancel_();
}

}  // namespace monitor
