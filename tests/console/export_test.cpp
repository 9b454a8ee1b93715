// "Create Installer" against the support library's double: the options dialog of each scope,
// the export the library is asked for, the extension added before the overwrite question, and an
// export that stops when the changes it was to include could not be applied.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "console/export_options_dialog.h"
#include "desktop/file_dialog.h"
#include "tests/console/console_window_fixture.h"
#include "tests/console/dialog_answer.h"

namespace console_test {
namespace {

// Adds to the console window fixture what every export test needs: StartOnScope brings the window
// up on one scope with the export button usable, and Mark and Exports narrow the double's ExportA
// log to the calls made after a given point.
class ExportTest : public ConsoleWindowTest {
  protected:
    // An administrator with the template beside the console, on the defaults' scope.
    void StartOnScope(int scope_index, const std::string& extra = {}) {
        // Written before Start(), so the template is already in the folder when the window is
        // built.
        stwtest::WriteFileBytes(folder_ / "Stellwick Settings.ms_", "Package: @PACKAGE@\n");
        Fixture(std::string(kPlainScope) + extra);
        ASSERT_TRUE(Start());
        // Index 0 is the current user, 1 the defaults (LoadDefault) and 2 the system user, so this
        // also loads that scope's stored settings into the working copy.
        window().cmbUser->setCurrentIndex(scope_index);
        ASSERT_TRUE(window().btnExport->isVisible());
        ASSERT_TRUE(window().btnExport->isEnabled());
    }
    // The exports the library was asked for so far, and those since the first `mark` of them.
    size_t Mark() const { return CallsTo("ExportA").size(); }
    // Rebuilds each log entry as "ExportA(args)" from the argument text CallsTo returns; with mark
    // 2 and three calls logged, only the third is returned.
    std::vector<std::string> Exports(size_t mark) const {
        std::vector<std::string> found;
        const auto exports = CallsTo("ExportA");
        for (size_t i = mark; i < exports.size(); ++i)
            found.push_back("ExportA(" + exports[i] + ")");
        return found;
    }
    std::string Out(const char* name) const { return (folder_ / name).string(); }
};

// The save dialog answered with a name typed into its file box.
DialogAnswer SaveAs(const std::string& path) {
    // The path is captured by value, so the answer still holds when the dialog opens after SaveAs
    // has returned; accept() stands for pressing Save.
    return DialogAnswer(desktop::kCmdlgObjectName, [path](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        files->selectFile(QString::fromStdString(path));
        dialog->accept();
    });
}

TEST_F(ExportTest, ASettingsPackageOfTheDefaultsForTheCurrentUser) {
    StartOnScope(1);
    QString proposed;
    bool scope_shown = false, tabs_shown = true;
    // On the defaults' scope the installer choice shows the settings-source frame and hides the
    // tabs frame; both are read after the radio click.
    DialogAnswer options("frmExportOptions", [&](QDialog* dialog) {
        dialog->findChild<QRadioButton*>("rbInstaller")->click();
        scope_shown = dialog->findChild<QGroupBox*>("FrameSettingsSource")->isVisible();
        tabs_shown = dialog->findChild<QGroupBox*>("FrameTabs")->isVisible();
        dialog->findChild<QRadioButton*>("rbCurrentUser")->click();
        KeepShot(dialog, "console-export-settings-package.png");
        dialog->findChild<QPushButton*>("cmdOK")->click();
    });
    DialogAnswer save(desktop::kCmdlgObjectName, [&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        // The name the window proposed is read from the file box before it is replaced.
        proposed = files->findChild<QLineEdit*>()->text();
        files->selectFile(QString::fromStdString(Out("alice")));
        dialog->accept();
    });
    const size_t mark = Mark();
    Click("btnExport");
    EXPECT_TRUE(scope_shown);
    EXPECT_FALSE(tabs_shown);
    EXPECT_EQ(proposed, "Desktop Stellwick Current User Settings.deb");
    // "alice" reaches the library as alice.deb; a settings package passes 0 and an empty original
    // where a customization passes -1 and the original's path.
    EXPECT_EQ(Exports(mark), std::vector<std::string>{
                                 "ExportA(0, \"\", \"" + Out("alice.deb") +
                                 "\", 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)"});
    // The chosen file's folder, with a trailing "/", is kept in msiSavePath.
    EXPECT_EQ(window().msiSavePath.toStdString(), folder_.string() + "/");
}

// The system user's customization: "CRL Cache" in place of "Notification", no monitor, no
// scope; unticking the console disables the tabs but keeps their ticks, which are passed.
TEST_F(ExportTest, ACustomizationOfTheSystemUser) {
    StartOnScope(2);
    // Starts with the ar archive signature a .deb file has; the file is only chosen as the
    // original, never built.
    stwtest::WriteFileBytes(folder_ / "stellwick_1.0_amd64.deb", "!<arch>\n");
    const std::string original = Out("stellwick_1.0_amd64.deb");
    bool ok_without_original = true, crl_shown = false, notification_shown = true,
         monitor_shown = true, tabs_enabled = true;
    QString settings_caption;
    DialogAnswer options("frmExportOptions", [&](QDialog* dialog) {
        // Read before cmdBrowse is clicked: OK stays disabled until an original package is chosen.
        ok_without_original = dialog->findChild<QPushButton*>("cmdOK")->isEnabled();
        crl_shown = dialog->findChild<QCheckBox*>("cbnCRLCache")->isVisible();
        notification_shown = dialog->findChild<QCheckBox*>("cbnNotification")->isVisible();
        monitor_shown = dialog->findChild<QCheckBox*>("cbnIncludeMonitor")->isVisible();
        settings_caption = dialog->findChild<QCheckBox*>("cbnIncludeSettings")->text();
        dialog->findChild<QCheckBox*>("cbnTrust")->click();
        dialog->findChild<QCheckBox*>("cbnIncludeStellcon")->click();
        tabs_enabled = dialog->findChild<QCheckBox*>("cbnGeneral")->isEnabled();
        // Opens a file dialog in open mode; the one DialogAnswer below serves it and the later
        // save dialog, told apart by acceptMode.
        dialog->findChild<QPushButton*>("cmdBrowse")->click();
        KeepShot(dialog, "console-export-customization.png");
        dialog->findChild<QPushButton*>("cmdOK")->click();
    });
    DialogAnswer files(desktop::kCmdlgObjectName, [&](QDialog* dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(dialog);
        chooser->selectFile(QString::fromStdString(
            chooser->acceptMode() == QFileDialog::AcceptOpen ? original : Out("DravE custom.DEB")));
        dialog->accept();
    });
    const size_t mark = Mark();
    Click("btnExport");
    EXPECT_FALSE(ok_without_original);
    EXPECT_TRUE(crl_shown);
    EXPECT_FALSE(notification_shown);
    EXPECT_FALSE(monitor_shown);
    EXPECT_EQ(settings_caption, "Initialize with current settings");
    EXPECT_FALSE(tabs_enabled);
    // The two boxes unticked above appear as 0; the tab ticks stay -1 although unticking the
    // console disabled them.
    EXPECT_EQ(Exports(mark), std::vector<std::string>{
                                 "ExportA(-1, \"" + original + "\", \"" + Out("DravE custom.DEB") +
                                 "\", -1, -1, 0, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1)"});
    EXPECT_EQ(window().msiBrowsePath.toStdString(), original);
}

// A name typed without its extension is asked about with it: "X" asks about "X.deb".
TEST_F(ExportTest, TheOverwriteQuestionNamesTheFileThatWillBeWritten) {
    StartOnScope(1);
    stwtest::WriteFileBytes(folder_ / "X.deb", "kept");
    // Captured by reference, so the same watcher answers No to the first click and Yes to the
    // second.
    QMessageBox::StandardButton overwrite = QMessageBox::No;
    stwtest::BoxWatcher boxes([&overwrite](const stwtest::SeenBox&) { return overwrite; });
    bool stayed_open = false;
    DialogAnswer options("frmExportOptions", [&](QDialog* dialog) {
        dialog->findChild<QRadioButton*>("rbInstaller")->click();
        dialog->findChild<QPushButton*>("cmdOK")->click();
        // After a No the options dialog stays open; it is cancelled so that Click returns.
        stayed_open = dialog->isVisible();
        if (stayed_open)
            dialog->findChild<QPushButton*>("cmdCancel")->click();
    });
    DialogAnswer save = SaveAs(Out("X"));
    size_t mark = Mark();
    Click("btnExport");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Stellwick Warning");
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
              "File: " + Out("X.deb") + "\r\nalready exists. Do you want to overwrite it?");
    EXPECT_TRUE(stayed_open);
    EXPECT_TRUE(Exports(mark).empty());

    overwrite = QMessageBox::Yes;
    mark = Mark();
    Click("btnExport");
    // The watcher keeps every box it has seen, so the second click's question makes two.
    EXPECT_EQ(boxes.boxes().size(), 2u);
    EXPECT_FALSE(stayed_open);
    ASSERT_EQ(Exports(mark).size(), 1u);
    EXPECT_NE(Exports(mark)[0].find("\"" + Out("X.deb") + "\""), std::string::npos);
}

// Only a final ".deb", in any case, counts: "X.msi" gets the extension added.
TEST(PackageExtension, IsAddedUnlessTheNameEndsInIt) {
    EXPECT_EQ(console::WithPackageExtension("X"), "X.deb");
    EXPECT_EQ(console::WithPackageExtension("X.DEB"), "X.DEB");
    EXPECT_EQ(console::WithPackageExtension("X.msi"), "X.msi.deb");
}

// Unsaved changes: Cancel exports nothing; "Yes" whose apply is refused stops before the
// options; "No" exports what is stored.
TEST_F(ExportTest, UnsavedChangesAreAppliedOrLeftOutOrTheExportStops) {
    // A refused save of the defaults makes the "Yes" answer's apply fail.
    StartOnScope(1, "result SaveDefault 0\n");
    DialogAnswer options("frmExportOptions", [](QDialog* dialog) {
        dialog->findChild<QPushButton*>("cmdCancel")->click();
    });
    // An edit that is never applied, so every click below first asks "Save Changes".
    ClickOn(console::kTabLogging, "cbLogGoodFile");
    struct Step {
        QMessageBox::StandardButton answer;
        int dialogs;
    };
    // dialogs is how many times the options dialog opens for that answer; the running total is
    // compared with opened().
    const Step steps[] = {{QMessageBox::Cancel, 0}, {QMessageBox::Yes, 0}, {QMessageBox::No, 1}};
    int dialogs = 0;
    for (const Step& step : steps) {
        // A fresh watcher each step; boxes other than the question, such as the save error after
        // "Yes", are answered Ok.
        stwtest::BoxWatcher boxes([&step](const stwtest::SeenBox& box) {
            return box.caption == "Save Changes" ? step.answer : QMessageBox::Ok;
        });
        const size_t mark = Mark();
        Click("btnExport");
        dialogs += step.dialogs;
        EXPECT_EQ(options.opened(), dialogs);
        ASSERT_FALSE(boxes.boxes().empty());
        EXPECT_EQ(boxes.boxes()[0].text,
                  "Your changes have not been applied yet and will not be exported.\r\nWould you "
                  "like to save your changes before exporting?");
        EXPECT_TRUE(Exports(mark).empty());
        // No step applies the edit: Cancel and a refused "Yes" leave it pending, and "No" exports
        // without it.
        EXPECT_TRUE(window().btnApply->isEnabled());
    }
}

}  // namespace
}  // namespace console_test
