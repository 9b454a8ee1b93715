#pragma once

#include <QString>

class QRadioButton;
class QWidget;

namespace console {

// What a folder frame ("Default Location" or "Custom Location", and the folder shown) held
// before the user picked an option, with the window's changed mark, so that a folder browser
// which that pick opened and the user cancelled leaves everything as it was.
struct FolderChoice {
    bool custom = false;
    QString folder;
    bool changed = false;
};

// Selects the option the frame held before, without running the options' reactions: the custom
// one when it was chosen or when the default one can no longer be chosen. True for the custom
// one.
bool RestoreOption(const FolderChoice& before, QRadioButton* home, QRadioButton* custom);

// The folder browser over `owner` with `title`, admitting only a folder the library says the
// user can write to; true with *folder set when one was chosen.
bool BrowseWritableFolder(QWidget* owner, const char* title, QString* folder);

}  // namespace console
