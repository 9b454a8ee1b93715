// The tool on a real desktop with the real support library, run by probe_desktop_test as a given
// user (not by ctest itself): the certificates the parent test made are checked as a person
// checks them, and the window is captured after each answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "desktop/cert_store_picker.h"
#include "desktop/trust_cert_dialog.h"
#include "probe/requestor_imports.h"
#include "probe/requestor_window.h"
#include "tests/support/box_watcher.h"
#include "tests/support/dialog_script.h"
#include "tests/support/session_screenshot.h"

namespace {

// Up to 20 seconds for the window to be exposed on a real desktop.
constexpr int kShowMs = 20000;

// A file entry: the true first member marks it as a file, and the store identity is left empty.
probe::ChosenCert File(const std::string& path) {
    return probe::ChosenCert{true, QString::fromStdString(path), {}};
}

// The window's chooser always returns nothing, so these tests fill the list through AddChosen
// instead of clicking "Add".
class ProbeSession : public testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<probe::frmRequestor>(
            QStringLiteral("stellprobe"),
            [](QWidget*, const QString&) { return std::optional<probe::ChosenCert>(); });
        // Start must succeed before the window is shown; a failed assertion here skips the test
        // body.
        ASSERT_TRUE(window_->Start());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kShowMs));
        // Activating the window lets the synthetic clicks reach it on a real desktop.
        window_->activateWindow();
    }
    void TearDown() override {
        if (window_)
            window_->close();
    }

    // Clicks at most 8 pixels in from the left edge, at half height. A narrow button is hit at its
    // middle, a wide one near its left end.
    void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {},
                          QPoint(std::min(8, button->width() / 2), button->height() / 2));
    }
    // Sends the list and gives the answer shown.
    std::string Send(bool system_user) {
        // The response is read as soon as the click returns, so the check must finish and show its
        // answer within the click.
        window_->cbImitateUser->setChecked(system_user);
        Click(window_->btnSend);
        return window_->txtResponse->toPlainText().toStdString();
    }

    std::unique_ptr<probe::frmRequestor> window_;
};

TEST_F(ProbeSession, AGoodCertificateSucceeds) {
    // PROBE_GOOD and the other PROBE_ variables are set by the parent test that issued the
    // certificates.
    window_->AddChosen(File(stwtest::Env("PROBE_GOOD")));
    EXPECT_EQ(Send(false), "All Certificates Succeeded.");
    stwtest::SessionScreenshot(*window_, "probe-good.png");
}

TEST_F(ProbeSession, TheRevokedCertificateOfAListIsNamedWithItsReason) {
    window_->AddChosen(File(stwtest::Env("PROBE_GOOD")));
    window_->AddChosen(File(stwtest::Env("PROBE_REVOKED")));
    // The good certificate is first and passes. The answer names the second, revoked one by its
    // full path, with its reason.
    const std::string answer = Send(false);
    EXPECT_EQ(answer, "Failure At Certificate [" + stwtest::Env("PROBE_REVOKED") +
                          "].\n  Status: Revoked.\n  Reason: It is known or suspected that the "
                          "subject's private key or other aspects of the subject validated in "
                          "the certificate are compromised.");
    stwtest::SessionScreenshot(*window_, "probe-revoked.png");
}

TEST_F(ProbeSession, TheSystemUsersSettingsAnswer) {
    window_->AddChosen(File(stwtest::Env("PROBE_GOOD")));
    // Checked, the system user's settings are asked for, and they accept the good certificate.
    EXPECT_EQ(Send(true), "All Certificates Succeeded.");
    stwtest::SessionScreenshot(*window_, "probe-system-user.png");
}

// A user who is no administrator asks for the system user's settings: the box says why not,
// and the user's own settings still answer.
TEST_F(ProbeSession, AUserIsToldTheSystemUsersSettingsNeedAnAdministrator) {
    window_->AddChosen(File(stwtest::Env("PROBE_GOOD")));
    // The refusal box is a window of its own, so the whole screen is captured before the box is
    // closed with OK.
    stwtest::BoxWatcher boxes([this](const stwtest::SeenBox&) {
        stwtest::SessionScreenshot("root", "probe-refused.png");
        return QMessageBox::Ok;
    });
    // A refused request leaves the response empty and raises exactly one box.
    EXPECT_EQ(Send(true), "");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Error Validating Certificate");
    EXPECT_EQ(boxes.boxes()[0].text,
              "The system user's settings can be used only by an administrator. Clear \"Use "
              "DravE Settings\" to check with your own settings, or start the tool as an "
              "administrator.");
    // With the box unticked, the same list is checked with the user's own settings.
    EXPECT_EQ(Send(false), "All Certificates Succeeded.");
    stwtest::SessionScreenshot(*window_, "probe-own-settings.png");
}

// A certificate of a store outside those the system's checks search, picked as a person picks
// it: "Add", "Browse Certificate Store...", the store, the certificate, "Select", "OK".
TEST(ProbePickerSession, ACertificatePickedFromAnyStoreIsFoundAndChecked) {
    // The real picker is filled through the library, and the window's chooser opens it.
    desktop::frmTrustCert picker(&probe::FillStorePicker);
    probe::frmRequestor window(QStringLiteral("stellprobe"),
                               [&picker](QWidget* owner, const QString& caption) {
                                   return probe::ChooseCertificate(picker, owner, caption);
                               });
    ASSERT_TRUE(window.Start());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kShowMs));
    // The store's name and the certificate's display name come from the parent test.
    const QString store = QString::fromStdString(stwtest::Env("PROBE_STORE"));
    const QString name = QString::fromStdString(stwtest::Env("PROBE_STORE_CERT"));
    bool listed = false;
    stwtest::DialogScript script;
    // Each step runs when the named dialog appears. The store navigator must list the store
    // exactly once, holding exactly one certificate with the expected name; otherwise the picker
    // is cancelled and listed stays false.
    script
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromStore"); })
        .Then("frmCertStoreNav",
              [&](QWidget* shown) {
                  auto* nav = static_cast<desktop::frmCertStoreNav*>(shown);
                  const auto stores =
                      nav->tvCertStores->findItems(store, Qt::MatchExactly | Qt::MatchRecursive);
                  if (stores.size() == 1 && stores[0]->childCount() == 1 &&
                      stores[0]->child(0)->text(0) == name) {
                      listed = true;
                      stores[0]->setExpanded(true);
                      nav->tvCertStores->setCurrentItem(stores[0]->child(0));
                  }
                  stwtest::SessionScreenshot(*shown, "probe-store-picker.png");
                  stwtest::Press(shown, listed ? "btnSelect" : "btnCancel");
              })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnOk"); });
    // Clicking "Add" starts the dialog chain; Done confirms that all three steps ran.
    QTest::mouseClick(window.cmdAdd, Qt::LeftButton);
    ASSERT_TRUE(script.Done()) << script.Waiting();
    ASSERT_TRUE(listed) << "the picker does not offer " << store.toStdString();
    stwtest::BoxWatcher boxes;
    // Unticked so that the check uses the user's own settings.
    window.cbImitateUser->setChecked(false);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    // A certificate from a store outside the search stores is still found and passes.
    EXPECT_EQ(window.txtResponse->toPlainText().toStdString(), "All Certificates Succeeded.");
    stwtest::SessionScreenshot(window, "probe-any-store.png");
    window.close();
}

}  // namespace
