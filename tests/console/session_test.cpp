// The console on a real desktop with the real support library, run by console_desktop_test as a
// given user (not by ctest itself): a person's clicks on the system user's scope, with the
// outcome written where the parent test reads it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <string>

#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTreeWidget>

#include "console/main_window.h"
#include "console/mapping_wizard.h"
#include "console/tabs/general_tab.h"
#include "console/tabs/logging_tab.h"
#include "console/tabs/responders_tab.h"
#include "console/tabs/timing_tab.h"
#include "console/tabs/trust_tab.h"
#include "desktop/cert_store_picker.h"
#include "desktop/file_dialog.h"
#include "desktop/folder_browser.h"
#include "desktop/message_boxes.h"
#include "desktop/trust_cert_dialog.h"
#include "tests/support/box_watcher.h"
#include "tests/support/child_process.h"
#include "tests/support/dialog_script.h"
#include "tests/support/session_screenshot.h"

namespace {

// Milliseconds to wait for the window to be exposed and for the export's closing box; 20000 is
// twenty seconds.
constexpr int kShowMs = 20000;

// Each test gets a fresh main window for the current account, started, shown and activated before
// its first click, and closed again in TearDown.
class ConsoleSession : public testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<console::MainWindow>(QString(),
                                                        console::MainWindow::CurrentAccountName());
        // Start must succeed before anything is shown; an ASSERT failure in SetUp keeps the test
        // body from running.
        ASSERT_TRUE(window_->Start());
        window_->show();
        // Clicks and screenshots need the window on screen, so the fixture waits up to kShowMs for
        // it to be exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kShowMs));
        window_->activateWindow();
    }
    void TearDown() override {
        // Closing here ends every test with no console window left open; the unique_ptr frees the
        // window when the fixture goes.
        if (window_)
            window_->close();
    }

    template <class Widget>
    Widget* Find(const char* name) {
        // Looks up a child widget by object name; the result is null when no child of that type
        // carries the name.
        return window_->findChild<Widget*>(QString::fromLatin1(name));
    }
    void ShowTab(int tab) {
        // Clicks the centre of the tab's own rectangle on the tab bar, the way a person would,
        // rather than setting the index directly.
        QTabBar* bar = window_->tbMain->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    }
    void Click(QAbstractButton* button) {
        // Clicks at most 8 pixels in from the left edge and halfway down: a 100-pixel-wide button
        // is hit at x 8, and a 10-pixel one at x 5, still inside it.
        QTest::mouseClick(button, Qt::LeftButton, {},
                          QPoint(std::min(8, button->width() / 2), button->height() / 2));
    }
    // The scope list's last entry, "System User", picked with the keyboard.
    void PickSystemUser() {
        // The combo box needs focus for the End key to reach it, and End selects its last entry.
        window_->cmbUser->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window_->cmbUser, Qt::Key_End);
        // The shown text and the window's own scope must both agree before the test goes on.
        ASSERT_EQ(window_->cmbUser->currentText(), "System User");
        ASSERT_EQ(window_->currentScope(), console::Scope::kSystemUser);
    }

    std::unique_ptr<console::MainWindow> window_;
};

// Root: every tab looked at, then the system user's unknown answers made errors and applied.
TEST_F(ConsoleSession, AnAdministratorChangesTheSystemUser) {
    // Names for the screenshots, in tab-bar order.
    const char* const tabs[] = {"general",      "responders", "trust",     "timing",
                                "notification", "logging",    "crl-cache", "about"};
    // The count matches the eight names above, and each tab gets its own screenshot.
    for (int tab = 0; tab < 8; ++tab) {
        ShowTab(tab);
        stwtest::SessionScreenshot(*window_, std::string("console-tab-") + tabs[tab] + ".png");
    }
    PickSystemUser();
    ShowTab(console::kTabTrust);
    stwtest::BoxWatcher boxes;
    Click(Find<QRadioButton>("rbTreatUnknownAsError"));
    // The radio click alone must have made a pending change.
    ASSERT_TRUE(window_->btnApply->isEnabled());
    stwtest::SessionScreenshot(*window_, "console-system-user.png");
    Click(window_->btnApply);
    // gtest evaluates the streamed message only when the check fails, so boxes()[0] is read only
    // when at least one box was seen.
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    // A successful apply leaves nothing pending.
    EXPECT_FALSE(window_->btnApply->isEnabled());
    Click(window_->btnSave);
    // btnSave closes the window, which the last check confirms.
    EXPECT_FALSE(window_->isVisible());
}

// Root: a CRL for the system user's update thread, added on the CRL Cache tab and applied.
TEST_F(ConsoleSession, AnAdministratorAddsACrlForTheSystemUser) {
    PickSystemUser();
    ShowTab(console::kTabCRLCache);
    // Caching is clicked only when it is off, so the click never turns it back off.
    auto* caching = Find<QCheckBox>("cbCRLCacheEnabled");
    if (!caching->isChecked())
        Click(caching);
    stwtest::BoxWatcher boxes;
    QTimer answer;
    // Polls the top-level widgets every 20 ms so that it can answer the CRL dialog which btnCDPAdd
    // opens while that click is still being handled.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible() ||
                dialog->objectName() != QLatin1String("frmCRLUpdate"))
                continue;
            // Stopping at once means the dialog is answered only once, even if it is seen again
            // before it closes.
            answer.stop();
            auto* url = dialog->findChild<QLineEdit*>("txtURL");
            QTest::keyClicks(url, QString::fromStdString(stwtest::Env("STWK_CRL_URL")));
            // Index 0 is the period that the list below is expected to show as "every minute".
            dialog->findChild<QComboBox*>("cmbUpdatePeriod")->setCurrentIndex(0);
            stwtest::SessionScreenshot(*dialog, "console-crl-update.png");
            dialog->findChild<QPushButton*>("btnCRLUpdateOK")->click();
        }
    });
    answer.start(20);
    Click(Find<QPushButton>("btnCDPAdd"));
    auto* list = Find<QTreeWidget>("lvCRLCache");
    // Exactly one entry after one add requires the cache list to have been empty before it.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "every minute");
    stwtest::SessionScreenshot(*window_, "console-crl-cache-entry.png");
    Click(window_->btnApply);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    EXPECT_FALSE(window_->btnApply->isEnabled());
    Click(window_->btnSave);
}

// A member of the administrators' group who is not root: the console offers the machine's
// scopes, the library cannot store them, and the console says so and keeps the change.
TEST_F(ConsoleSession, AnAdministratorGroupMemberCannotSaveTheSystemUser) {
    // The scope selector must be offered to this user at all before a scope can be picked.
    ASSERT_TRUE(window_->cmbUser->isVisible());
    PickSystemUser();
    ShowTab(console::kTabTrust);
    stwtest::BoxWatcher boxes;
    Click(Find<QRadioButton>("rbTreatUnknownAsUnknown"));
    Click(window_->btnApply);
    // The refused save shows one box, and Apply stays enabled because the change is kept in the
    // window.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "An error was encountered saving the settings.");
    EXPECT_TRUE(window_->btnApply->isEnabled());

    // The folder browser asks the library: the user's home folder can be written to, the file
    // system's root cannot.
    ShowTab(console::kTabLogging);
    // Each flag starts opposite to its expected value, so both checks fail if the browser never
    // opens.
    bool home_ok = false, root_ok = true;
    QString root_status;
    QTimer look;
    // Like the CRL answer above, this polls for the folder browser that the call below opens and
    // inspects it from inside that call.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* browser = qobject_cast<QDialog*>(widget);
            if (browser == nullptr || !browser->isVisible() ||
                browser->objectName() != QLatin1String(desktop::kFolderBrowserObjectName))
                continue;
            look.stop();
            auto* tree = browser->findChild<QTreeView*>(desktop::kFolderTreeObjectName);
            auto* model = qobject_cast<QFileSystemModel*>(tree->model());
            QPushButton* ok = browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            // Selecting a folder in the tree makes the browser judge it and set OK; the folder
            // from HOME is tried first, then the root.
            tree->setCurrentIndex(model->index(stwtest::Env("HOME").c_str()));
            home_ok = ok->isEnabled();
            tree->setCurrentIndex(model->index(QStringLiteral("/")));
            root_ok = ok->isEnabled();
            // The status label gives the reason OK is off for the root.
            root_status = browser->findChild<QLabel*>(desktop::kFolderStatusObjectName)->text();
            stwtest::SessionScreenshot(*browser, "console-folder-browser.png");
            // Rejecting closes the browser without a choice, so the call below returns with no
            // folder picked.
            browser->reject();
        }
    });
    look.start(20);
    // "Browse..." waits for "Custom Location" in this scope; its handler is what both run.
    window_->logging->BrowseLogDirectory();
    EXPECT_TRUE(home_ok);
    EXPECT_FALSE(root_ok);
    EXPECT_EQ(root_status, desktop::kNoWritePermissionText);
    Click(window_->btnCancel);
}

// Picks `file` in the open dialog.
void PickFile(QWidget* shown, const std::string& file) {
    // The step is matched by the file dialog's object name, so the widget is treated as a
    // QFileDialog.
    auto* dialog = static_cast<QFileDialog*>(shown);
    dialog->selectFile(QString::fromStdString(file));
    // Queued, so the dialog is accepted from the event loop after this callback returns rather
    // than from inside it.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

// Root maps the issuer in STWK_ISSUER_FILE to the responder at STWK_RESPONDER_URL with the
// wizard (after a URL the library refuses) and trusts the VA in STWK_VA_FILE, for the system
// user; then applies and closes.
TEST_F(ConsoleSession, AnAdministratorMapsAnIssuerAndTrustsAVa) {
    PickSystemUser();
    ShowTab(console::kTabResponders);
    const std::string issuer = stwtest::Env("STWK_ISSUER_FILE");
    const QString url = QString::fromStdString(stwtest::Env("STWK_RESPONDER_URL"));
    QString refused;
    // Each step is keyed by the object name of the window it acts on; frmIssuerMapping comes twice
    // because the flow returns to that page after the file is picked.
    stwtest::DialogScript script;
    script
        .Then("frmIssuerMapping",
              [](QWidget* step) { stwtest::Press(step, "btnLoadCertFromFile"); })
        .Then(desktop::kCmdlgObjectName, [&](QWidget* shown) { PickFile(shown, issuer); })
        .Then("frmIssuerMapping",
              [](QWidget* step) {
                  stwtest::SessionScreenshot(*step, "console-mapping-issuer.png");
                  stwtest::Press(step, "btnNext");
              })
        .Then("frmResponderMapping",
              [](QWidget* step) {
                  // An ftp URL on the local host is expected to be refused, which raises the
                  // message box handled by the next step.
                  static_cast<console::frmResponderMapping*>(step)->txtResponderURL->setText(
                      QStringLiteral("ftp://127.0.0.1/"));
                  stwtest::Press(step, "btnSave");
              })
        .Then(desktop::kMessageBoxObjectName,
              [&](QWidget* box) {
                  refused = static_cast<QMessageBox*>(box)->text();
                  // Closing the warning returns to the responder page, where the next step enters
                  // the real URL.
                  static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
              })
        .Then("frmResponderMapping", [&url](QWidget* step) {
            static_cast<console::frmResponderMapping*>(step)->txtResponderURL->setText(url);
            stwtest::SessionScreenshot(*step, "console-mapping-responder.png");
            stwtest::Press(step, "btnSave");
        });
    Click(window_->responders->btnMappingAdd);
    // Done reports whether every step ran; the streamed Waiting() text is read only when it did
    // not.
    ASSERT_TRUE(script.Done()) << script.Waiting();
    EXPECT_EQ(refused, QStringLiteral("Warning! Errors occurred during requested operation."));
    // One mapping and one responder show that the refused URL added nothing.
    ASSERT_EQ(window_->responders->lvIssuerMappings->topLevelItemCount(), 1);
    ASSERT_EQ(window_->responders->lbResponders->count(), 1);
    EXPECT_EQ(window_->responders->lbResponders->item(0)->text(), url);
    stwtest::SessionScreenshot(*window_, "console-responders-mapped.png");

    ShowTab(console::kTabTrust);
    const std::string va = stwtest::Env("STWK_VA_FILE");
    // The same script takes the trust dialog's steps once the mapping steps are done.
    script
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromStore"); })
        .Then("frmCertStoreNav",
              [](QWidget* shown) {
                  // The store picker is only expanded, pictured and cancelled; the VA is then
                  // loaded from its file instead.
                  auto* picker = static_cast<desktop::frmCertStoreNav*>(shown);
                  picker->tvCertStores->expandAll();
                  stwtest::SessionScreenshot(*shown, "console-store-picker.png");
                  stwtest::Press(shown, "btnCancel");
              })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromFile"); })
        .Then(desktop::kCmdlgObjectName, [&](QWidget* shown) { PickFile(shown, va); })
        .Then("frmTrustCert", [](QWidget* shown) {
            stwtest::SessionScreenshot(*shown, "console-trust-va.png");
            stwtest::Press(shown, "btnOk");
        });
    // Watching starts before the add, so a box from the trust dialog or from Apply fails the check
    // below.
    stwtest::BoxWatcher boxes;
    Click(window_->trust->btnTrustedCertAdd);
    ASSERT_TRUE(script.Done()) << script.Waiting();
    ASSERT_EQ(window_->trust->lbTrustedCerts->topLevelItemCount(), 1);
    EXPECT_EQ(window_->trust->lbTrustedCerts->topLevelItem(0)->text(0),
              QStringLiteral("Foreign Validation Authority"));
    stwtest::SessionScreenshot(*window_, "console-trust-added.png");
    Click(window_->btnApply);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    Click(window_->btnSave);
    EXPECT_FALSE(window_->isVisible());
}

// Root, on the system user's scope: a mapping, a trusted VA, a CRL, a proxy and a cache time,
// none of them applied; then "Create Installer", "No" to saving first, and a settings package
// into STWK_EXPORT_FILE. Nothing is saved on the way out.
TEST_F(ConsoleSession, AnAdministratorExportsWithoutTheUnappliedChanges) {
    PickSystemUser();
    // Export must be offered in the system user's scope before anything is changed.
    ASSERT_TRUE(window_->btnExport->isEnabled());
    stwtest::DialogScript script;
    ShowTab(console::kTabResponders);
    script
        .Then("frmIssuerMapping",
              [](QWidget* step) { stwtest::Press(step, "btnLoadCertFromFile"); })
        .Then(desktop::kCmdlgObjectName,
              [](QWidget* shown) { PickFile(shown, stwtest::Env("STWK_ISSUER_FILE")); })
        .Then("frmIssuerMapping", [](QWidget* step) { stwtest::Press(step, "btnNext"); })
        .Then("frmResponderMapping", [](QWidget* step) {
            static_cast<console::frmResponderMapping*>(step)->txtResponderURL->setText(
                QStringLiteral("http://unapplied.example/ocsp"));
            stwtest::Press(step, "btnSave");
        });
    Click(window_->responders->btnMappingAdd);
    ASSERT_TRUE(script.Done()) << script.Waiting();

    ShowTab(console::kTabTrust);
    script
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromFile"); })
        .Then(desktop::kCmdlgObjectName,
              [](QWidget* shown) { PickFile(shown, stwtest::Env("STWK_VA_FILE")); })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnOk"); });
    Click(window_->trust->btnTrustedCertAdd);
    ASSERT_TRUE(script.Done()) << script.Waiting();

    ShowTab(console::kTabCRLCache);
    auto* caching = Find<QCheckBox>("cbCRLCacheEnabled");
    // As in the CRL test, caching is switched on only when it is off.
    if (!caching->isChecked())
        Click(caching);
    script.Then("frmCRLUpdate", [](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("txtURL")->setText(
            QStringLiteral("http://unapplied.example/ca.crl"));
        stwtest::Press(dialog, "btnCRLUpdateOK");
    });
    Click(Find<QPushButton>("btnCDPAdd"));
    ASSERT_TRUE(script.Done()) << script.Waiting();

    ShowTab(console::kTabGeneral);
    script.Then("frmProxySettings", [](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("txtProxyHost")->setText(QStringLiteral("unapplied.example"));
        dialog->findChild<QLineEdit*>("txtProxyPort")->setText(QStringLiteral("3128"));
        stwtest::Press(dialog, "cmdOK");
    });
    Click(window_->general->cmdProxySettings);
    ASSERT_TRUE(script.Done()) << script.Waiting();
    ShowTab(console::kTabTiming);
    // The cache time is set straight in the field; together with the four dialogs' changes, it
    // leaves Apply enabled.
    window_->timing->txtMaxCache->setText(QStringLiteral("4999"));
    ASSERT_TRUE(window_->btnApply->isEnabled());
    stwtest::SessionScreenshot(*window_, "console-export-unapplied.png");

    QString asked, told;
    // The watcher answers each box as it opens: No to the "Save Changes" question, so nothing is
    // saved first, and OK to any other box, whose caption is kept.
    stwtest::BoxWatcher boxes([&](const stwtest::SeenBox& box) {
        if (box.caption == QLatin1String("Save Changes")) {
            asked = box.text;
            stwtest::SessionScreenshot("root", "console-export-save-changes.png");
            return QMessageBox::No;
        }
        told = box.caption;
        return QMessageBox::Ok;
    });
    script
        .Then("frmExportOptions",
              [](QWidget* dialog) {
                  dialog->findChild<QRadioButton*>("rbInstaller")->click();
                  stwtest::Press(dialog, "cmdOK");
              })
        .Then(desktop::kCmdlgObjectName,
              [](QWidget* shown) { PickFile(shown, stwtest::Env("STWK_EXPORT_FILE")); });
    Click(window_->btnExport);
    ASSERT_TRUE(script.Done()) << script.Waiting();
    // The question's text, including its \r\n line break, must match exactly.
    EXPECT_EQ(asked, QStringLiteral("Your changes have not been applied yet and will not be "
                                    "exported.\r\nWould you like to save your changes before "
                                    "exporting?"));
    // The result box may show after the script has finished, so the test waits up to kShowMs for
    // the watcher to record its caption.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, kShowMs));
    EXPECT_EQ(told, QStringLiteral("Export Successful"));
    EXPECT_TRUE(window_->btnApply->isEnabled()) << "the changes stay in the window, unapplied";
    Click(window_->btnCancel);
}

}  // namespace
