// The console on a real desktop with the real support library, run by console_desktop_test as a
// given user (not by ctest itself): a person's clicks on the system user's scope, with the
// outcome written where the parent test reads it.
#include <stdlib.h>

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

#include "console/main_window.h"
#include "console/tabs/logging_tab.h"
#include "desktop/folder_browser.h"
#include "tests/support/box_watcher.h"
#include "tests/support/child_process.h"

namespace {

constexpr int kShowMs = 20000;
constexpr int kSettleMs = 400;

std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

void Screenshot(const QWidget& window, const std::string& name) {
    QTest::qWait(kSettleMs);
    stwtest::RunCommand({"import", "-window", std::to_string(window.winId()),
                         Env("STWK_SESSION_SHOTS") + "/" + name});
}

class ConsoleSession : public testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<console::MainWindow>(QString(),
                                                        console::MainWindow::CurrentAccountName());
        ASSERT_TRUE(window_->Start());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kShowMs));
        window_->activateWindow();
    }
    void TearDown() override {
        if (window_)
            window_->close();
    }

    template <class Widget>
    Widget* Find(const char* name) {
        return window_->findChild<Widget*>(QString::fromLatin1(name));
    }
    void ShowTab(int tab) {
        QTabBar* bar = window_->tbMain->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    }
    void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {},
                          QPoint(std::min(8, button->width() / 2), button->height() / 2));
    }
    // The scope list's last entry, "System User", picked with the keyboard.
    void PickSystemUser() {
        window_->cmbUser->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window_->cmbUser, Qt::Key_End);
        ASSERT_EQ(window_->cmbUser->currentText(), "System User");
        ASSERT_EQ(window_->currentScope(), console::Scope::kSystemUser);
    }

    std::unique_ptr<console::MainWindow> window_;
};

// Root: every tab looked at, then the system user's unknown answers made errors and applied.
TEST_F(ConsoleSession, AnAdministratorChangesTheSystemUser) {
    const char* const tabs[] = {"general",      "responders", "trust",     "timing",
                                "notification", "logging",    "crl-cache", "about"};
    for (int tab = 0; tab < 8; ++tab) {
        ShowTab(tab);
        Screenshot(*window_, std::string("console-tab-") + tabs[tab] + ".png");
    }
    PickSystemUser();
    ShowTab(console::kTabTrust);
    stwtest::BoxWatcher boxes;
    Click(Find<QRadioButton>("rbTreatUnknownAsError"));
    ASSERT_TRUE(window_->btnApply->isEnabled());
    Screenshot(*window_, "console-system-user.png");
    Click(window_->btnApply);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    EXPECT_FALSE(window_->btnApply->isEnabled());
    Click(window_->btnSave);
    EXPECT_FALSE(window_->isVisible());
}

// Root: a CRL for the system user's update thread, added on the CRL Cache tab and applied.
TEST_F(ConsoleSession, AnAdministratorAddsACrlForTheSystemUser) {
    PickSystemUser();
    ShowTab(console::kTabCRLCache);
    auto* caching = Find<QCheckBox>("cbCRLCacheEnabled");
    if (!caching->isChecked())
        Click(caching);
    stwtest::BoxWatcher boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible() ||
                dialog->objectName() != QLatin1String("frmCRLUpdate"))
                continue;
            answer.stop();
            auto* url = dialog->findChild<QLineEdit*>("txtURL");
            QTest::keyClicks(url, QString::fromStdString(Env("STWK_CRL_URL")));
            dialog->findChild<QComboBox*>("cmbUpdatePeriod")->setCurrentIndex(0);
            Screenshot(*dialog, "console-crl-update.png");
            dialog->findChild<QPushButton*>("btnCRLUpdateOK")->click();
        }
    });
    answer.start(20);
    Click(Find<QPushButton>("btnCDPAdd"));
    auto* list = Find<QTreeWidget>("lvCRLCache");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "every minute");
    Screenshot(*window_, "console-crl-cache-entry.png");
    Click(window_->btnApply);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    EXPECT_FALSE(window_->btnApply->isEnabled());
    Click(window_->btnSave);
}

// A member of the administrators' group who is not root: the console offers the machine's
// scopes, the library cannot store them, and the console says so and keeps the change.
TEST_F(ConsoleSession, AnAdministratorGroupMemberCannotSaveTheSystemUser) {
    ASSERT_TRUE(window_->cmbUser->isVisible());
    PickSystemUser();
    ShowTab(console::kTabTrust);
    stwtest::BoxWatcher boxes;
    Click(Find<QRadioButton>("rbTreatUnknownAsUnknown"));
    Click(window_->btnApply);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "An error was encountered saving the settings.");
    EXPECT_TRUE(window_->btnApply->isEnabled());

    // The folder browser asks the library: the user's home folder can be written to, the file
    // system's root cannot.
    ShowTab(console::kTabLogging);
    bool home_ok = false, root_ok = true;
    QString root_status;
    QTimer look;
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
            tree->setCurrentIndex(model->index(Env("HOME").c_str()));
            home_ok = ok->isEnabled();
            tree->setCurrentIndex(model->index(QStringLiteral("/")));
            root_ok = ok->isEnabled();
            root_status = browser->findChild<QLabel*>(desktop::kFolderStatusObjectName)->text();
            Screenshot(*browser, "console-folder-browser.png");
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

}  // namespace
