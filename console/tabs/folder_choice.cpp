/*
 * Holds helpers shared by the folder frames: one selects a radio option again after a cancelled
 * pick, and one opens a folder browser that admits only folders the library can write to.
 */
#include "console/tabs/folder_choice.h"

#include <QRadioButton>
#include <QSignalBlocker>

#include "console/library_calls.h"
#include "desktop/folder_browser.h"

namespace console {

bool RestoreOption(const FolderChoice& before, QRadioButton* home, QRadioButton* custom) {
    // Custom wins when it was the earlier choice, or when the default option has since been
    // disabled, as DefaultLocationChosen does when there is no home folder.
    const bool use_custom = before.custom || !home->isEnabled();
    const QSignalBlocker quiet_home(home);
    const QSignalBlocker quiet_custom(custom);
    (use_custom ? custom : home)->setChecked(true);
    return use_custom;
}

bool BrowseWritableFolder(QWidget* owner, const char* title, QString* folder) {
    return desktop::BrowseForFolder(
               folder, owner, QString::fromLatin1(title), [](const QString& path) {
                   return Succeeded(STELLCON(TestDirForWritingA)(LibraryText(path).c_str()));
               }) == desktop::kFolderChosen;
}

}  // namespace console
