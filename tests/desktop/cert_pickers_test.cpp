// The certificate pickers and the trusted-certificate chooser, filled by enumerations of the
// kind the support libraries run and answered as a person answers them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "desktop/cert_rows.h"
#include "desktop/cert_store_picker.h"
#include "desktop/file_dialog.h"
#include "desktop/key_cert_picker.h"
#include "desktop/message_boxes.h"
#include "desktop/trust_cert_dialog.h"
#include "tests/support/box_watcher.h"
#include "tests/support/dialog_script.h"
#include "tests/support/temp_root.h"

namespace desktop {
namespace {

// The fourth field is the same for every certificate built here, so these identifiers differ only
// by store, name, key and serial.
CertIdentifier Cert(const char* store, const char* name, const char* key, const char* serial) {
    return CertIdentifier{QString::fromLatin1(store), QString::fromLatin1(name),
                          QString::fromLatin1(key), QStringLiteral("3011"),
                          QString::fromLatin1(serial)};
}

const CertIdentifier kIssuing = Cert("CA", "Issuing CA", "04AA", "01");
const CertIdentifier kRootCa = Cert("Root", "Root CA", "04BB", "02");
// This certificate's display name matches the name of the CA store, which is added later.
const CertIdentifier kNamedCa = Cert("Root", "CA", "04CC", "03");
// The store "Gone" is never added by FillStores, so this certificate has no store node to go
// under.
const CertIdentifier kStray = Cert("Gone", "Stray", "04DD", "04");

// Equals ignores the store and the display name, but it compares the key text with case counting,
// so "04AA" and "04aa" are not equal.
TEST(CertIdentifiers, AreEqualByIssuerKeyAndSerialWithCaseCounting) {
    CertIdentifier other_store = kIssuing;
    other_store.certStore = QStringLiteral("Root");
    other_store.displayName = QStringLiteral("Another name");
    EXPECT_TRUE(kIssuing.Equals(other_store));
    CertIdentifier lower = kIssuing;
    lower.subjectPublicKey = QStringLiteral("04aa");
    EXPECT_FALSE(kIssuing.Equals(lower));
    EXPECT_FALSE(kIssuing.Equals(kRootCa));
}

// A row's key is its store followed by the number of rows added before it. Adding the same
// certificate twice therefore gives two keys, CA0 and CA2. Find matches only a whole key, and
// Clear starts the count again at zero.
TEST(CertRows, KeyEachRowByItsStoreAndTheRowsBeforeIt) {
    CertRows rows;
    EXPECT_EQ(rows.Add(kIssuing), QStringLiteral("CA0"));
    EXPECT_EQ(rows.Add(kRootCa), QStringLiteral("Root1"));
    EXPECT_EQ(rows.Add(kIssuing), QStringLiteral("CA2"));
    EXPECT_EQ(rows.Count(), 3);
    ASSERT_TRUE(rows.Find(QStringLiteral("Root1")));
    EXPECT_EQ(rows.Find(QStringLiteral("Root1"))->displayName, QStringLiteral("Root CA"));
    EXPECT_FALSE(rows.Find(QStringLiteral("Root")));
    rows.Clear();
    EXPECT_EQ(rows.Add(kRootCa), QStringLiteral("Root0"));
}

// What an enumeration of the system stores hands the picker it fills.
void FillStores(int* runs) {
    // The counter lets tests check how many times the stores were enumerated.
    ++*runs;
    // Filling returns the picker being filled only while its enumeration runs; after that it
    // returns null, as the store test checks.
    frmCertStoreNav* picker = frmCertStoreNav::Filling();
    ASSERT_NE(picker, nullptr);
    // Each store is added before its certificates, and every certificate goes under the node of
    // its own store.
    picker->AddCertStore(QStringLiteral("Root"));
    picker->AddCertificate(kRootCa);
    picker->AddCertificate(kNamedCa);
    picker->AddCertificate(kStray);
    picker->AddCertStore(QStringLiteral("CA"));
    picker->AddCertificate(kIssuing);
}

// Node returns the first exact match anywhere in the tree, so a text shared by several nodes, such
// as "CA", finds only one of them.
QTreeWidgetItem* Node(frmCertStoreNav& picker, const char* text) {
    const auto found = picker.tvCertStores->findItems(QString::fromLatin1(text),
                                                      Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void ClickNode(frmCertStoreNav& picker, const char* text) {
    QTreeWidgetItem* node = Node(picker, text);
    ASSERT_NE(node, nullptr) << text;
    // Scrolling first gives the node a visible rectangle. The click lands in the middle of that
    // rectangle, as a user's click would.
    picker.tvCertStores->scrollToItem(node);
    QTest::mouseClick(picker.tvCertStores->viewport(), Qt::LeftButton, {},
                      picker.tvCertStores->visualItemRect(node).center());
}

TEST(StorePicker, ShowsEachStoreWithItsCertificatesAndDropsStrays) {
    int runs = 0;
    // The picker runs the filling callback when it is shown.
    frmCertStoreNav picker([&runs] { FillStores(&runs); });
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    EXPECT_EQ(frmCertStoreNav::Filling(), nullptr);
    EXPECT_EQ(picker.windowTitle(), QStringLiteral("Select Certificate"));
    ASSERT_EQ(picker.tvCertStores->topLevelItemCount(), 1);
    QTreeWidgetItem* root = picker.rootNode;
    EXPECT_EQ(root->text(0), QStringLiteral("Certificate Stores"));
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Root"));
    EXPECT_EQ(root->child(1)->text(0), QStringLiteral("CA"));
    // The stray of a store not in the tree is dropped; a certificate named like a later store
    // stays a leaf.
    ASSERT_EQ(root->child(0)->childCount(), 2);
    EXPECT_EQ(root->child(0)->child(1)->text(0), QStringLiteral("CA"));
    EXPECT_EQ(root->child(0)->child(1)->childCount(), 0);
    ASSERT_EQ(root->child(1)->childCount(), 1);
    EXPECT_EQ(root->child(1)->child(0)->text(0), QStringLiteral("Issuing CA"));
    EXPECT_EQ(Node(picker, "Stray"), nullptr);

    // Select without a click gives none; a certificate and then a store node keeps the
    // certificate.
    EXPECT_FALSE(picker.SelectedCert);
    // The CA store is expanded so that its certificate has a rectangle that can be clicked.
    root->child(1)->setExpanded(true);
    ClickNode(picker, "Issuing CA");
    ClickNode(picker, "Root");
    ClickNode(picker, "Certificate Stores");
    ASSERT_TRUE(picker.SelectedCert);
    EXPECT_TRUE(picker.SelectedCert->Equals(kIssuing));
    // The selection keeps the store of the node the certificate was clicked under.
    EXPECT_EQ(picker.SelectedCert->certStore, QStringLiteral("CA"));
    // Select accepts the dialog and hides it, and the chosen certificate stays readable
    // afterwards. One show means one enumeration.
    picker.btnSelect->click();
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_TRUE(picker.SelectedCert);
    EXPECT_EQ(runs, 1);
}

TEST(StorePicker, CancelGivesNoneAndEachOpeningStartsAfresh) {
    int runs = 0;
    frmCertStoreNav picker([&runs] { FillStores(&runs); });
    stwtest::DialogScript script;
    // The script runs each step when a widget with that object name is shown, here while exec is
    // running.
    script.Then("frmCertStoreNav", [&](QWidget*) {
        ClickNode(picker, "Root CA");
        EXPECT_TRUE(picker.SelectedCert);
        picker.btnCancel->click();
    });
    picker.exec();
    // Cancel clears the choice, even though a certificate had been clicked.
    EXPECT_FALSE(picker.SelectedCert);

    script.Then("frmCertStoreNav", [&](QWidget*) {
        ClickNode(picker, "Root CA");
        picker.btnSelect->click();
    });
    picker.exec();
    ASSERT_TRUE(picker.SelectedCert);
    EXPECT_TRUE(picker.SelectedCert->Equals(kRootCa));
    // The next opening starts with none and one tree, not two.
    script.Then("frmCertStoreNav", [&](QWidget*) {
        EXPECT_FALSE(picker.SelectedCert);
        // Two store nodes, not four, show that the old tree was cleared before the stores were
        // read again.
        EXPECT_EQ(picker.rootNode->childCount(), 2);
        picker.btnSelect->click();
    });
    picker.exec();
    EXPECT_FALSE(picker.SelectedCert);
    // Each of the three exec calls enumerated the stores once.
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(script.Done());
}

// A box over the picker gives it the focus back when it closes: the user's choice stays and the
// stores are not read again.
TEST(StorePicker, KeepsItsTreeAndChoiceAcrossABoxAboveIt) {
    int runs = 0;
    frmCertStoreNav picker([&runs] { FillStores(&runs); });
    stwtest::BoxWatcher boxes;
    stwtest::DialogScript script;
    script.Then("frmCertStoreNav", [&](QWidget*) {
        ClickNode(picker, "Root CA");
        // The box is parented to the picker while the picker is open.
        ShowMessageBox(QStringLiteral("Caption"), QStringLiteral("Above the picker"),
                       stelltext::kMbOk, &picker);
        // Giving the activation back to the picker repeats what happens when the box closes. That
        // must not refill the tree or lose the clicked row.
        QApplication::setActiveWindow(&picker);
        QApplication::processEvents();
        EXPECT_TRUE(picker.SelectedCert);
        EXPECT_EQ(picker.tvCertStores->selectedItems().size(), 1);
        picker.btnSelect->click();
    });
    picker.exec();
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(picker.SelectedCert);
    EXPECT_TRUE(picker.SelectedCert->Equals(kRootCa));
}

// The result tells the picker whether any certificate was found. It is false when no picker is
// being filled, or when the caller asks for none.
bool FillKeyCerts(bool any) {
    frmPKCertNav* picker = frmPKCertNav::Filling();
    if (picker == nullptr || !any)
        return false;
    picker->AddCertificate(kIssuing);
    picker->AddCertificate(kRootCa);
    return true;
}

TEST(KeyCertPicker, SelectWaitsForARowAndCancelGivesNone) {
    frmPKCertNav picker([] { return FillKeyCerts(true); });
    stwtest::DialogScript script;
    script.Then("frmPKCertNav", [&](QWidget*) {
        EXPECT_EQ(picker.lvCerts->headerItem()->text(0), QStringLiteral("Certificate Name"));
        ASSERT_EQ(picker.lvCerts->topLevelItemCount(), 2);
        // Select stays disabled until a row is chosen.
        EXPECT_FALSE(picker.btnSelect->isEnabled());
        QTreeWidgetItem* row = picker.lvCerts->topLevelItem(1);
        EXPECT_EQ(row->text(0), QStringLiteral("Root CA"));
        QTest::mouseClick(picker.lvCerts->viewport(), Qt::LeftButton, {},
                          picker.lvCerts->visualItemRect(row).center());
        EXPECT_TRUE(picker.btnSelect->isEnabled());
        picker.btnSelect->click();
    });
    picker.exec();
    ASSERT_TRUE(picker.SelectedCert);
    EXPECT_TRUE(picker.SelectedCert->Equals(kRootCa));

    script.Then("frmPKCertNav", [&](QWidget*) {
        // Each opening starts with no selection and the same two rows; a current row followed by
        // Cancel still gives none.
        EXPECT_FALSE(picker.SelectedCert);
        EXPECT_EQ(picker.lvCerts->topLevelItemCount(), 2);
        picker.lvCerts->setCurrentItem(picker.lvCerts->topLevelItem(0));
        picker.btnCancel->click();
    });
    picker.exec();
    EXPECT_FALSE(picker.SelectedCert);
}

TEST(KeyCertPicker, WithoutCertificatesClosesAndThenSaysSo) {
    QWidget owner;
    // The owner gives the picker a parent window.
    frmPKCertNav picker([] { return FillKeyCerts(false); }, &owner);
    bool picker_hidden_at_box = false;
    // The handler answers Ok and records whether the picker was already hidden when the box
    // appeared.
    stwtest::BoxWatcher boxes([&](const stwtest::SeenBox&) {
        picker_hidden_at_box = !picker.isVisible();
        return QMessageBox::Ok;
    });
    EXPECT_EQ(picker.exec(), QDialog::Rejected);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("No Certs Found"));
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("No valid certificates for digital signing were found."));
    EXPECT_TRUE(picker_hidden_at_box);
    EXPECT_FALSE(picker.SelectedCert);
}

// Answers the open dialog with a file, or cancels it for an empty name.
void AnswerFile(QWidget* shown, const QString& file) {
    // The dialog is checked to be a file dialog with both name filters before it is answered.
    auto* dialog = qobject_cast<QFileDialog*>(shown);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"Certificate Files (*.cer)", "All Files (*)"}));
    if (file.isEmpty()) {
        dialog->reject();
        return;
    }
    dialog->selectFile(file);
    // The accept call is queued, so the dialog accepts from its own event loop after this step
    // returns.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

// runs_ is declared before dialog_, so the counter is set to zero before the dialog that
// increments it exists. The certificate file is written only so that it exists; its contents are
// never read.
class TrustCertDialog : public testing::Test {
  protected:
    void SetUp() override {
        file_ = QString::fromStdString((root_ / "va.cer").string());
        stwtest::WriteFileBytes(root_ / "va.cer", "not read here");
    }
    stwtest::TempRoot root_;
    QString file_;
    int runs_ = 0;
    frmTrustCert dialog_{[this] { FillStores(&runs_); }};
    stwtest::DialogScript script_;
};

// Choosing a file fills the issuer box and enables OK. Cancelling the store picker afterwards
// drops both choices and disables OK, yet the box still shows the path.
TEST_F(TrustCertDialog, AFileChoiceThenAnEmptyStoreChoiceDisablesOk) {
    EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Add Trusted VA"));
    script_
        .Then("frmTrustCert",
              [&](QWidget* shown) {
                  EXPECT_FALSE(dialog_.btnOk->isEnabled());
                  EXPECT_FALSE(dialog_.txtIssuerName->isEnabled());
                  stwtest::Press(shown, "btnLoadCertFromFile");
              })
        .Then(kCmdlgObjectName, [&](QWidget* shown) { AnswerFile(shown, file_); })
        .Then("frmTrustCert",
              [&](QWidget* shown) {
                  EXPECT_EQ(dialog_.txtIssuerName->text(), file_);
                  EXPECT_TRUE(dialog_.CertIsFile);
                  EXPECT_EQ(dialog_.SelectedCertFile, file_);
                  EXPECT_TRUE(dialog_.btnOk->isEnabled());
                  stwtest::Press(shown, "btnLoadCertFromStore");
              })
        .Then("frmCertStoreNav", [](QWidget* shown) { stwtest::Press(shown, "btnCancel"); })
        .Then("frmTrustCert", [&](QWidget* shown) {
            EXPECT_FALSE(dialog_.btnOk->isEnabled());
            EXPECT_EQ(dialog_.txtIssuerName->text(), file_);
            EXPECT_FALSE(dialog_.CertIsFile);
            EXPECT_TRUE(dialog_.SelectedCertFile.isEmpty());
            EXPECT_FALSE(dialog_.SelectedCert);
            stwtest::Press(shown, "btnCancel");
        });
    dialog_.exec();
    EXPECT_TRUE(script_.Done()) << script_.Waiting();
    EXPECT_TRUE(dialog_.WasCancel);
}

TEST_F(TrustCertDialog, ACancelledFileDialogKeepsAStoreChoiceAndOkGivesIt) {
    script_
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnLoadCertFromStore"); })
        .Then("frmCertStoreNav",
              [](QWidget* shown) {
                  auto* picker = static_cast<frmCertStoreNav*>(shown);
                  // The CA store's first child, Issuing CA, is made current without a mouse click,
                  // and that is enough for Select to return it.
                  picker->tvCertStores->setCurrentItem(picker->rootNode->child(1)->child(0));
                  stwtest::Press(shown, "btnSelect");
              })
        .Then("frmTrustCert",
              [&](QWidget* shown) {
                  EXPECT_EQ(dialog_.txtIssuerName->text(), QStringLiteral("Issuing CA"));
                  stwtest::Press(shown, "btnLoadCertFromFile");
              })
        .Then(kCmdlgObjectName, [](QWidget* shown) { AnswerFile(shown, QString()); })
        .Then("frmTrustCert", [&](QWidget* shown) {
            EXPECT_TRUE(dialog_.btnOk->isEnabled());
            EXPECT_EQ(dialog_.txtIssuerName->text(), QStringLiteral("Issuing CA"));
            stwtest::Press(shown, "btnOk");
        });
    dialog_.exec();
    EXPECT_TRUE(script_.Done()) << script_.Waiting();
    EXPECT_FALSE(dialog_.WasCancel);
    EXPECT_FALSE(dialog_.CertIsFile);
    ASSERT_TRUE(dialog_.SelectedCert);
    EXPECT_TRUE(dialog_.SelectedCert->Equals(kIssuing));

    // The next opening: the choice is still there, but not yet confirmed.
    script_.Then("frmTrustCert", [&](QWidget* shown) {
        EXPECT_TRUE(dialog_.WasCancel);
        EXPECT_FALSE(dialog_.btnOk->isEnabled());
        EXPECT_TRUE(dialog_.SelectedCert);
        stwtest::Press(shown, "btnCancel");
    });
    dialog_.exec();
    EXPECT_TRUE(dialog_.WasCancel);
    EXPECT_FALSE(dialog_.SelectedCert);
    // Only the first exec opened the store picker, so the stores were read once.
    EXPECT_EQ(runs_, 1);
}

}  // namespace
}  // namespace desktop
