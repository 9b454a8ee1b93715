/*
 * Builds the frame into `dialog`: a vertical layout with the caption, the list below it with
 * stretch 1 so it takes all spare height, and a row whose leading stretch pushes Select and Cancel
 * to the right. Only Select gets a connection (to accept); both buttons are returned to the
 * caller.
 */
#include "desktop/picker_frame.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace desktop {

PickerButtons LayOutPicker(QDialog& dialog, QWidget* caption, QWidget* list) {
    PickerButtons made;
    made.select = new QPushButton(QStringLiteral("Select"));
    made.select->setObjectName(QStringLiteral("btnSelect"));
    made.cancel = new QPushButton(QStringLiteral("Cancel"));
    made.cancel->setObjectName(QStringLiteral("btnCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(made.select);
    buttons->addWidget(made.cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(caption);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    QObject::connect(made.select, &QPushButton::clicked, &dialog, &QDialog::accept);
    return made;
}

}  // namespace desktop
