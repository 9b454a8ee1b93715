// The CRL Cache tab against the support library's double: the update list with its period
// table, the dialog's URL rule, the entries Add, Edit and Remove leave in the working copy, and
// the folder options with a cancelled folder browser.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "console/crl_update_dialog.h"
#include "desktop/folder_browser.h"
#include "tests/console/console_window_fixture.h"
#include "tests/console/dialog_answer.h"

namespace console_test {
namespace {

// An administrator's scope with caching on, its own CRL folder, and two entries: one at a
// period of the table, one at 7000 seconds, which the table does not have.
constexpr char kCachingScope[] = R"(value GetCRLCachingEnabled 1
crl 86400 http://crl.example/a.crl
crl 7000 ldap://ldap.example/cn=CA
)";

class CrlCacheTabTest : public ConsoleWindowTest {
  protected:
    void StartCaching(const std::string& extra = {}) {
        Fixture(std::string(kPlainScope) + kCachingScope + extra);
        ASSERT_TRUE(Start());
        window().tbMain->setCurrentIndex(console::kTabCRLCache);
    }
    QTreeWidget* List() { return Find<QTreeWidget>("lvCRLCache"); }
    std::vector<std::pair<std::string, std::string>> Rows() {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = List()->topLevelItem(i);
            rows.emplace_back(row->text(0).toStdString(), row->text(1).toStdString());
        }
        return rows;
    }
    void SelectRow(int index) {
        QTreeWidgetItem* row = List()->topLevelItem(index);
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                          List()->visualItemRect(row).center());
    }
};

using RowList = std::vector<std::pair<std::string, std::string>>;

TEST_F(CrlCacheTabTest, ListsEveryEntryWithItsPeriodAndWaitsForASelection) {
    StartCaching("tab CRLCache 1\n");
    EXPECT_EQ(Rows(), (RowList{{"http://crl.example/a.crl", "every day"},
                               {"ldap://ldap.example/cn=CA", "every hour"}}));
    EXPECT_TRUE(Find<QPushButton>("btnCDPAdd")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPEdit")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPRemove")->isEnabled());
    SelectRow(1);
    EXPECT_TRUE(Find<QPushButton>("btnCDPEdit")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnCDPRemove")->isEnabled());
    EXPECT_FALSE(window().btnApply->isEnabled());

    // Caching switched off: no list, no buttons; on again: Add, but no selection.
    Click("cbCRLCacheEnabled");
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPAdd")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPEdit")->isEnabled());
    EXPECT_FALSE(Find<QRadioButton>("rbDefaultCRLDir")->isEnabled());
    EXPECT_TRUE(window().btnApply->isEnabled());
    Click("cbCRLCacheEnabled");
    EXPECT_TRUE(Find<QPushButton>("btnCDPAdd")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPRemove")->isEnabled());
}

TEST_F(CrlCacheTabTest, ATabTheLibraryRefusesKeepsItsButtonsOff) {
    StartCaching("tab CRLCache 0\n");
    SelectRow(0);
    EXPECT_FALSE(Find<QPushButton>("btnCDPEdit")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPRemove")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCDPAdd")->isEnabled());
}

// "Add CRL..." proposes an empty URL and thirty minutes; the URL is stored as validated.
TEST_F(CrlCacheTabTest, AddStoresTheTrimmedUrlWithItsPeriod) {
    StartCaching();
    QString proposed_url = "unset";
    QString proposed_period;
    DialogAnswer answer("frmCRLUpdate", [&](QDialog* dialog) {
        auto* url = dialog->findChild<QLineEdit*>("txtURL");
        auto* period = dialog->findChild<QComboBox*>("cmbUpdatePeriod");
        proposed_url = url->text();
        proposed_period = period->currentText();
        EXPECT_EQ(dialog->focusWidget(), url);
        QTest::keyClicks(url, "  LDAP://x  ");
        period->setCurrentIndex(12);
        dialog->findChild<QPushButton*>("btnCRLUpdateOK")->click();
    });
    Click("btnCDPAdd");
    EXPECT_EQ(answer.opened(), 1);
    EXPECT_EQ(proposed_url, "");
    EXPECT_EQ(proposed_period, "every thirty minutes");
    EXPECT_EQ(Working().crl_updates,
              (std::map<std::u16string, int32_t>{{u"LDAP://x", 86400},
                                                 {u"http://crl.example/a.crl", 86400},
                                                 {u"ldap://ldap.example/cn=CA", 7000}}));
    EXPECT_EQ(Rows(), (RowList{{"LDAP://x", "every day"},
                               {"http://crl.example/a.crl", "every day"},
                               {"ldap://ldap.example/cn=CA", "every hour"}}));
    EXPECT_TRUE(window().btnApply->isEnabled());
}

struct UrlCase {
    const char* typed;
    const char* stored;  // empty: refused
};

TEST(CrlUrlRule, TakesHttpAndLdapUrlsWithSomethingAfterTheScheme) {
    const UrlCase cases[] = {
        {"http://crl.example/ca.crl", "http://crl.example/ca.crl"},
        {"  LDAP://x  ", "LDAP://x"},
        {"HtTp://a", "HtTp://a"},
        {"http://", ""},
        {"  http://  ", ""},
        {"ldap://", ""},
        {"https://crl.example/ca.crl", ""},
        {"ftp://crl.example/ca.crl", ""},
        {"file:///tmp/ca.crl", ""},
        {"crl.example/ca.crl", ""},
        {"", ""},
    };
    for (const UrlCase& c : cases)
        EXPECT_EQ(console::ValidatedCrlUrl(QString::fromLatin1(c.typed)).toStdString(), c.stored)
            << c.typed;
}

// A refused URL keeps the dialog open with what was typed; nothing reaches the library.
TEST_F(CrlCacheTabTest, ARefusedUrlKeepsTheDialogOpen) {
    StartCaching();
    stwtest::BoxWatcher boxes;
    QString left_in_box;
    DialogAnswer answer("frmCRLUpdate", [&](QDialog* dialog) {
        auto* url = dialog->findChild<QLineEdit*>("txtURL");
        QTest::keyClicks(url, "http://");
        dialog->findChild<QPushButton*>("btnCRLUpdateOK")->click();
        left_in_box = url->text();
        EXPECT_TRUE(dialog->isVisible());
        dialog->findChild<QPushButton*>("btnCRLUpdateCancel")->click();
    });
    const auto before = Library();
    Click("btnCDPAdd");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Invalid Entry");
    EXPECT_EQ(boxes.boxes()[0].text, "URL entered does not appear to be a valid URL");
    EXPECT_EQ(left_in_box, "http://");
    EXPECT_EQ(Library(), before);
    EXPECT_FALSE(window().btnApply->isEnabled());
}

// The 7000-second entry opens as "every hour" and is stored as 3600 when confirmed unchanged;
// only a changed URL removes the old entry first.
TEST_F(CrlCacheTabTest, EditStoresThePeriodShownAndMovesARenamedEntry) {
    StartCaching();
    std::string shown_url, shown_period;
    QString new_url;
    DialogAnswer answer("frmCRLUpdate", [&](QDialog* dialog) {
        auto* url = dialog->findChild<QLineEdit*>("txtURL");
        shown_url = url->text().toStdString();
        shown_period =
            dialog->findChild<QComboBox*>("cmbUpdatePeriod")->currentText().toStdString();
        if (!new_url.isEmpty())
            url->setText(new_url);
        dialog->findChild<QPushButton*>("btnCRLUpdateOK")->click();
    });
    SelectRow(1);
    Click("btnCDPEdit");
    EXPECT_EQ(shown_url, "ldap://ldap.example/cn=CA");
    EXPECT_EQ(shown_period, "every hour");
    EXPECT_EQ(Working().crl_updates,
              (std::map<std::u16string, int32_t>{{u"http://crl.example/a.crl", 86400},
                                                 {u"ldap://ldap.example/cn=CA", 3600}}));
    EXPECT_FALSE(Find<QPushButton>("btnCDPEdit")->isEnabled());

    new_url = "http://crl.example/b.crl";
    SelectRow(0);
    Click("btnCDPEdit");
    EXPECT_EQ(shown_period, "every day");
    EXPECT_EQ(Working().crl_updates,
              (std::map<std::u16string, int32_t>{{u"http://crl.example/b.crl", 86400},
                                                 {u"ldap://ldap.example/cn=CA", 3600}}));
    EXPECT_EQ(Rows(), (RowList{{"http://crl.example/b.crl", "every day"},
                               {"ldap://ldap.example/cn=CA", "every hour"}}));
}

TEST_F(CrlCacheTabTest, RemoveTakesTheSelectedEntryWithoutAsking) {
    StartCaching();
    stwtest::BoxWatcher boxes;
    const auto before = Library();
    QMetaObject::invokeMethod(Find<QPushButton>("btnCDPRemove"), "click");
    EXPECT_EQ(Library(), before);
    SelectRow(0);
    Click("btnCDPRemove");
    EXPECT_EQ(Working().crl_updates,
              (std::map<std::u16string, int32_t>{{u"ldap://ldap.example/cn=CA", 7000}}));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(Rows(), (RowList{{"ldap://ldap.example/cn=CA", "every hour"}}));
    EXPECT_TRUE(window().btnApply->isEnabled());
}

QPushButton* BrowserOk(QDialog* browser) {
    return browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// A scope without a CRL folder of its own and without a stored one: a cancelled browser leaves
// the choice as it is (it does not open again), a chosen folder is taken.
TEST_F(CrlCacheTabTest, ACancelledBrowserLeavesTheChoiceAsItWas) {
    Fixture(
        std::string(kPlainScope) +
        "value GetCRLCachingEnabled 1\ntext GetUserHomeCRLDir\nvalue GetUseUserHomeForCRLs 0\n");
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabCRLCache);
    ASSERT_TRUE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    ASSERT_FALSE(Find<QRadioButton>("rbDefaultCRLDir")->isEnabled());
    bool choose = false;
    DialogAnswer browser(desktop::kFolderBrowserObjectName, [&](QDialog* dialog) {
        const auto labels = dialog->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->text() == "Select A CRL Cache Folder:";
        }));
        if (choose)
            BrowserOk(dialog)->click();
        else
            dialog->reject();
    });
    Click("btnSetCRLCacheDir");
    QTest::qWait(50);
    EXPECT_EQ(browser.opened(), 1);
    EXPECT_TRUE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    EXPECT_TRUE(Find<QLineEdit>("txtCRLCacheDir")->text().isEmpty());
    EXPECT_FALSE(window().btnApply->isEnabled());

    choose = true;
    Click("btnSetCRLCacheDir");
    EXPECT_EQ(browser.opened(), 2);
    EXPECT_TRUE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), QDir::homePath());
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->toolTip(), QDir::homePath());
    EXPECT_TRUE(window().btnApply->isEnabled());
}

// With a CRL folder of the scope's own and no stored custom one, "Custom Location" empties the
// folder and opens the browser at once; cancelling it puts the default location back.
TEST_F(CrlCacheTabTest, CustomLocationCancelledReturnsToTheDefault) {
    StartCaching();
    ASSERT_TRUE(Find<QRadioButton>("rbDefaultCRLDir")->isChecked());
    QString shown_while_open = "unset";
    DialogAnswer browser(desktop::kFolderBrowserObjectName, [&](QDialog* dialog) {
        shown_while_open = Find<QLineEdit>("txtCRLCacheDir")->text();
        dialog->reject();
    });
    const auto before = Library();
    Click("rbCustomCRLDir");
    EXPECT_EQ(browser.opened(), 1);
    EXPECT_EQ(shown_while_open, "");
    // The browser asked whether its first folder can be written to; nothing is set, and there is
    // no change to apply.
    EXPECT_EQ(CallsTo("TestDirForWritingA").back(), "\"" + QDir::homePath().toStdString() + "\"");
    EXPECT_EQ(Library(), before);
    EXPECT_FALSE(window().btnApply->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>("rbDefaultCRLDir")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), "/home/tester/crl");
    EXPECT_FALSE(Find<QPushButton>("btnSetCRLCacheDir")->isEnabled());

    // A stored custom folder is shown without a browser; "Default Location" brings the scope's
    // own back.
    Fixture(std::string(kPlainScope) + kCachingScope + "text GetCustomCRLDir /srv/crl\n");
    Click("rbCustomCRLDir");
    EXPECT_EQ(browser.opened(), 1);
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), "/srv/crl");
    EXPECT_TRUE(Find<QPushButton>("btnSetCRLCacheDir")->isEnabled());
    EXPECT_TRUE(window().btnApply->isEnabled());
    Click("rbDefaultCRLDir");
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), "/home/tester/crl");
    EXPECT_FALSE(Find<QPushButton>("btnSetCRLCacheDir")->isEnabled());
}

}  // namespace
}  // namespace console_test
