// The trusted validation authorities of the Trust tab and the request-signing certificate of the
// General tab, against the support library's double.
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "console/tabs/general_tab.h"
#include "console/tabs/trust_tab.h"
#include "desktop/cert_store_picker.h"
#include "desktop/file_dialog.h"
#include "desktop/key_cert_picker.h"
#include "tests/console/console_window_fixture.h"
#include "tests/support/desktop_session.h"
#include "tests/support/dialog_script.h"

namespace console_test {
namespace {

// Two entries whose issuer, serial and key texts are equal (a certificate that does not decode
// has empty ones), and a third.
constexpr char kTrusted[] = R"(store CA
cert CA|Issuing CA|04AA|3011|01
trusted |Broken one|||
trusted |Broken two|||
trusted CA|Responder VA|04EE|3011|05
)";

// Starts the console on the Trust tab and reads its list of trusted VAs.
class TrustTest : public ConsoleWindowTest {
  protected:
    // Builds the fixture from the plain scope, then the trust lines, then per-test extra lines
    // such as a result for RemoveCertExA.
    void StartWith(const std::string& extra = "") {
        Fixture(std::string(kPlainScope) + kTrusted + extra);
        ASSERT_TRUE(Start());
        window().tbMain->setCurrentIndex(console::kTabTrust);
        list_ = window().trust->lbTrustedCerts;
    }
    // Clicks the row's centre through the viewport, so selection changes as a user's click would.
    // ASSERT_NE only leaves this helper, not the test.
    void ClickRow(int row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {},
                          list_->visualItemRect(item).center());
    }
    // The display names of the working copy's trusted VAs, in list order.
    QStringList Trusted() const {
        QStringList names;
        for (const CertIdentity& cert : Working().trusted)
            names << QString::fromStdU16String(cert.display_name);
        return names;
    }
    // The first-column text of each row, from top to bottom.
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            rows << list_->topLevelItem(i)->text(0);
        return rows;
    }
    // Set by StartWith. It is null until StartWith runs.
    QTreeWidget* list_ = nullptr;
};

// Rows are positions in the working copy's list: two entries with equal texts both show, and
// each is removed at its own position.
TEST_F(TrustTest, RemovesByPositionEvenWhenTwoEntriesLookAlike) {
    StartWith();
    EXPECT_EQ(Rows(), (QStringList{"Broken one", "Broken two", "Responder VA"}));
    EXPECT_FALSE(window().trust->btnTrustedCertRemove->isEnabled());
    EXPECT_FALSE(window().btnApply->isEnabled());

    // Row 1 is Broken two, whose texts equal those of row 0. Only its position tells them apart.
    ClickRow(1);
    EXPECT_TRUE(window().trust->btnTrustedCertRemove->isEnabled());
    QTest::mouseClick(window().trust->btnTrustedCertRemove, Qt::LeftButton);
    EXPECT_EQ(Trusted(), (QStringList{"Broken one", "Responder VA"}));
    EXPECT_EQ(Rows(), (QStringList{"Broken one", "Responder VA"}));
    // Removal clears the selection, so Remove stays off until another row is clicked.
    EXPECT_FALSE(window().trust->btnTrustedCertRemove->isEnabled());
    EXPECT_TRUE(window().btnApply->isEnabled());

    // After the first removal, row 1 is now Responder VA.
    ClickRow(1);
    QTest::mouseClick(window().trust->btnTrustedCertRemove, Qt::LeftButton);
    EXPECT_EQ(Trusted(), QStringList{"Broken one"});
    EXPECT_EQ(Rows(), QStringList{"Broken one"});
}

TEST_F(TrustTest, ARefusedRemovalChangesNothingAndARefusedTabEnablesNoRemoval) {
    // The library refuses the removal.
    StartWith("result RemoveCertExA 0\n");
    ClickRow(2);
    const auto before = Library();
    QTest::mouseClick(window().trust->btnTrustedCertRemove, Qt::LeftButton);
    // The library is asked to remove the row's position, 2.
    EXPECT_EQ(CallsTo("RemoveCertExA"), std::vector<std::string>{"2"});
    EXPECT_EQ(Library(), before);
    EXPECT_EQ(Rows().size(), 3);
    // A refused removal marks nothing as changed, so Apply stays off.
    EXPECT_FALSE(window().btnApply->isEnabled());

    // Swaps the double's data mid-test and reloads the list. With the Trust tab refused, a click
    // still selects a row, but Remove stays off.
    Fixture(std::string(kPlainScope) + kTrusted + "tab Trust 0\n");
    window().trust->ReloadTrustedCerts();
    ClickRow(0);
    EXPECT_FALSE(window().trust->btnTrustedCertRemove->isEnabled());
}

TEST_F(TrustTest, AddsFromAStoreAndFromAFile) {
    StartWith();
    stwtest::DialogScript script;
    // Each Then waits for a window with that object name and acts on it, step by step in order.
    script
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromStore"); })
        .Then("frmCertStoreNav",
              [](QWidget* shown) {
                  auto* picker = static_cast<desktop::frmCertStoreNav*>(shown);
                  // The first child of the first store node is expected to be Issuing CA, from the
                  // store CA and cert lines of kTrusted.
                  picker->tvCertStores->setCurrentItem(picker->rootNode->child(0)->child(0));
                  stwtest::Press(shown, "btnSelect");
              })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnOk"); });
    QTest::mouseClick(window().trust->btnTrustedCertAdd, Qt::LeftButton);
    ASSERT_TRUE(script.Done()) << script.Waiting();
    // The added certificate goes after the three loaded entries.
    ASSERT_EQ(Working().trusted.size(), 4u);
    EXPECT_EQ(Working().trusted.back(),
              (CertIdentity{u"CA", u"Issuing CA", u"04AA", u"3011", u"01"}));
    EXPECT_EQ(Rows().back(), QStringLiteral("Issuing CA"));

    const QString file = QString::fromStdString((folder_ / "va.cer").string());
    stwtest::WriteFileBytes(folder_ / "va.cer", "read by the library");
    script
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromFile"); })
        .Then(desktop::kCmdlgObjectName,
              [&file](QWidget* shown) {
                  auto* dialog = static_cast<QFileDialog*>(shown);
                  dialog->selectFile(file);
                  // Queued, so accept runs from the event loop after this handler returns, not
                  // inside it.
                  QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
              })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnOk"); });
    QTest::mouseClick(window().trust->btnTrustedCertAdd, Qt::LeftButton);
    // Waiting() names the step still pending when the script stalls.
    ASSERT_TRUE(script.Done()) << script.Waiting();
    // The library is handed the file to read (the double reads none).
    EXPECT_EQ(CallsTo("TrustCertFromFileA"),
              std::vector<std::string>{"\"" + file.toStdString() + "\""});
}

TEST_F(TrustTest, ARefusedAdditionSaysSoAndACancelAsksNothing) {
    // The library refuses to trust any file.
    StartWith("result TrustCertFromFileA 0\n");
    stwtest::BoxWatcher boxes;
    const QString file = QString::fromStdString((folder_ / "bad.cer").string());
    stwtest::WriteFileBytes(folder_ / "bad.cer", "not a certificate");
    stwtest::DialogScript script;
    // Four steps: the first Add uses three of them, and the final Cancel is for the second Add.
    script
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromFile"); })
        .Then(desktop::kCmdlgObjectName,
              [&file](QWidget* shown) {
                  auto* dialog = static_cast<QFileDialog*>(shown);
                  dialog->selectFile(file);
                  QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
              })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnOk"); })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnCancel"); });
    const auto before = Library();
    QTest::mouseClick(window().trust->btnTrustedCertAdd, Qt::LeftButton);
    EXPECT_EQ(CallsTo("TrustCertFromFileA"),
              std::vector<std::string>{"\"" + file.toStdString() + "\""});
    EXPECT_EQ(Library(), before);
    // The refusal is reported in one box, and the library's state is left as it was.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Error Trusting Certificate"));
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("An error occurred adding the selected certificate to the list of "
                             "Trusted VAs."));

    // The second Add is cancelled at its first dialog, so the library is not asked again.
    QTest::mouseClick(window().trust->btnTrustedCertAdd, Qt::LeftButton);
    EXPECT_TRUE(script.Done()) << script.Waiting();
    EXPECT_EQ(CallsTo("TrustCertFromFileA").size(), 1u);
    EXPECT_EQ(Library(), before);
}

class SigningTest : public ConsoleWindowTest {
  protected:
    // Starts on the plain scope plus the given lines, and keeps the General tab for the checks.
    void StartWith(const std::string& extra) {
        Fixture(std::string(kPlainScope) + extra);
        ASSERT_TRUE(Start());
        general_ = window().general;
    }
    console::GeneralTab* general_ = nullptr;
};

TEST_F(SigningTest, WithoutAKeyCertificateTheTickIsTakenBack) {
    // With no pkcert lines, the library offers no key certificate to sign with.
    StartWith("");
    stwtest::BoxWatcher boxes;
    const auto before = Library();
    // Ticking signing finds no certificate, so a box is shown and the tick is taken back.
    ClickOn(console::kTabGeneral, "cbSignRequests");
    EXPECT_EQ(Library(), before);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("No Certs Found"));
    EXPECT_FALSE(general_->cbSignRequests->isChecked());
    EXPECT_FALSE(general_->btnChooseSignCert->isEnabled());
    EXPECT_TRUE(general_->txtSignCert->text().isEmpty());
    // A tick that was taken back leaves the scope unchanged, so Apply stays off.
    EXPECT_FALSE(window().btnApply->isEnabled());
}

TEST_F(SigningTest, APickedCertificateIsShownAndKeptThroughACancelledChoice) {
    StartWith("pkcert My|Signer One|04A1|3011|0A\npkcert My|Signer Two|04A2|3011|0B\n");
    stwtest::DialogScript script;
    // Builds a handler that selects the given row, saves a picture of the picker into
    // ScreenshotDir, then presses Select.
    const auto pick = [](int row) {
        return [row](QWidget* shown) {
            auto* picker = static_cast<desktop::frmPKCertNav*>(shown);
            picker->lvCerts->setCurrentItem(picker->lvCerts->topLevelItem(row));
            picker->grab().save(QString::fromStdString(
                (stwtest::ScreenshotDir() / "console-key-cert-picker.png").string()));
            stwtest::Press(shown, "btnSelect");
        };
    };
    // pick(1) chooses the second key certificate, Signer Two.
    script.Then("frmPKCertNav", pick(1));
    ClickOn(console::kTabGeneral, "cbSignRequests");
    EXPECT_TRUE(general_->cbSignRequests->isChecked());
    EXPECT_EQ(general_->txtSignCert->text(), QStringLiteral("Signer Two"));
    EXPECT_TRUE(general_->btnChooseSignCert->isEnabled());
    EXPECT_TRUE(window().btnApply->isEnabled());
    // While signing is on, the box keeps the normal base colour. The unticked state in the last
    // test uses the window colour instead.
    EXPECT_EQ(general_->txtSignCert->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Base));

    // A second choice, cancelled, keeps the certificate already picked.
    script.Then("frmPKCertNav", [](QWidget* shown) { stwtest::Press(shown, "btnCancel"); });
    Click("btnChooseSignCert");
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(general_->cbSignRequests->isChecked());
    EXPECT_EQ(general_->txtSignCert->text(), QStringLiteral("Signer Two"));
    ASSERT_TRUE(general_->signCert);
    // The kept certificate's serial is 0B, from the pkcert line of Signer Two.
    EXPECT_EQ(general_->signCert->serialNumber, QStringLiteral("0B"));

    // Applied: the switch and the certificate are what the scope stores.
    Click("btnApply");
    const auto stored = Stored("CurrentUser");
    EXPECT_EQ(stored.Value("GetRequestSigning"), 1);
    ASSERT_TRUE(stored.signing);
    // All five fields of the picked pkcert line are stored as the signing identity.
    EXPECT_EQ(*stored.signing, (CertIdentity{u"My", u"Signer Two", u"04A2", u"3011", u"0B"}));
}

// Unticking a loaded signing switch marks the scope changed; a tick of the user's own taken back
// empties and greys the certificate's box as well.
TEST_F(SigningTest, UntickingClearsTheCertificateAndMarksTheChange) {
    StartWith("value GetRequestSigning 1\nsigning My|Signer One|04A1|3011|0A\n");
    EXPECT_TRUE(general_->cbSignRequests->isChecked());
    EXPECT_EQ(general_->txtSignCert->text(), QStringLiteral("Signer One"));
    // A loaded signing switch is not a change, so Apply is off.
    EXPECT_FALSE(window().btnApply->isEnabled());
    // Unticking the loaded switch is a change, so Apply turns on.
    ClickOn(console::kTabGeneral, "cbSignRequests");
    EXPECT_TRUE(window().btnApply->isEnabled());

    // A fresh fixture with one key certificate for the user's own tick that follows.
    Fixture(std::string(kPlainScope) + "pkcert My|Signer Two|04A2|3011|0B\n");
    stwtest::DialogScript script;
    script.Then("frmPKCertNav", [](QWidget* shown) {
        auto* picker = static_cast<desktop::frmPKCertNav*>(shown);
        picker->lvCerts->setCurrentItem(picker->lvCerts->topLevelItem(0));
        stwtest::Press(shown, "btnSelect");
    });
    Click("cbSignRequests");
    ASSERT_TRUE(general_->cbSignRequests->isChecked());
    EXPECT_EQ(general_->txtSignCert->text(), QStringLiteral("Signer Two"));
    // Unticking the user's own tick empties the box and disables the choose button.
    Click("cbSignRequests");
    EXPECT_FALSE(general_->cbSignRequests->isChecked());
    EXPECT_TRUE(general_->txtSignCert->text().isEmpty());
    EXPECT_FALSE(general_->btnChooseSignCert->isEnabled());
    // The emptied box is greyed by taking the window colour as its base.
    EXPECT_EQ(general_->txtSignCert->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Window));
}

}  // namespace
}  // namespace console_test
