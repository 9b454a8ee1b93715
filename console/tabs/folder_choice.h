#pragma once

#include <QString>

namespace console {

// What a folder frame ("Default Location" or "Custom Location", and the folder shown) held
// before the user picked an option, so that a folder browser which that pick opened and the
// user cancelled leaves the choice as it was.
struct FolderChoice {
    bool custom = false;
    QString folder;
};

}  // namespace console
