#pragma once

#include <QDialog>
#include <QPushButton>
#include <QWidget>

// The frame both certificate pickers share: the caption, the list under it taking the room, and
// Select (which accepts) and Cancel at the bottom right. Cancel is the picker's to connect.
namespace desktop {

struct PickerButtons {
    QPushButton* select = nullptr;
    QPushButton* cancel = nullptr;
};

PickerButtons LayOutPicker(QDialog& dialog, QWidget* caption, QWidget* list);

}  // namespace desktop
