// "Create Installer": unsaved changes applied or left out, the options asked, and the support
// library's export called with them.
#include <QApplication>
#include <QPushButton>

#include "console/export_options_dialog.h"
#include "console/library_calls.h"
#include "console/main_window.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {

// Asks first only while Apply is still enabled, that is, while changes are pending. Cancel ends
// here. No exports the stored settings without the pending changes. Yes applies them, and exports
// only when applying succeeded.
void MainWindow::ExportClicked() {
    if (btnApply->isEnabled()) {
        const int answer = desktop::ShowMessageBox(
            QStringLiteral("Save Changes"),
            QStringLiteral("Your changes have not been applied yet and will not be exported.\r\n"
                           "Would you like to save your changes before exporting?"),
            stelltext::kMbYesNoCancel, this);
        if (answer == stelltext::kIdCancel)
            return;
        // Settings that could not be applied are not what the user wants to distribute.
        if (answer == stelltext::kIdYes) {
            if (!ApplySettings())
                return;
            // Now that the changes are applied, the buttons are set as after any apply: nothing
            // left to apply, defaults usable again.
            btnApply->setEnabled(false);
            btnUseDefaults->setEnabled(true);
        }
    }
    ExportInstaller();
}

void MainWindow::ExportInstaller() {
    // The dialog is offered the system user's settings when the console runs server-only or is
    // showing the system user's scope; otherwise it is offered the defaults.
    const bool server = ModeOf({enableServer, enableDesktop}) == ConsoleMode::kServerOnly ||
                        current_scope_ == Scope::kSystemUser;
    // The dialog holds references to the window's remembered browse and save paths and updates
    // them in place.
    ExportOptionsDialog options(this, server, msiBrowsePath, msiSavePath);
    options.exec();
    if (options.WasCancelled)
        return;
    // The export runs synchronously and reports its own outcome in a box, so only the wait cursor
    // surrounds it. Flags go over as -1 or 0. The file names are UTF-8 strings whose temporaries
    // live until the call returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    STELLCON(ExportA)
    (LibraryFlag(options.CreateTransform), LibraryText(options.InFileName).c_str(),
     LibraryText(options.OutFileName).c_str(), LibraryFlag(options.ExportServer),
     LibraryFlag(options.ExportDefault), LibraryFlag(options.IncludeStellcon),
     LibraryFlag(options.IncludeTestTool), LibraryFlag(options.IncludeSettings),
     LibraryFlag(options.IncludeInstaller), LibraryFlag(options.IncludeMonitor),
     LibraryFlag(options.TabGeneral), LibraryFlag(options.TabResponders),
     LibraryFlag(options.TabTrust), LibraryFlag(options.TabTiming),
     LibraryFlag(options.TabNotification), LibraryFlag(options.TabLogging),
     LibraryFlag(options.TabCRLCache));
    QApplication::restoreOverrideCursor();
}

}  // namespace console
