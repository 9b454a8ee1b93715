// Each way the settings editor could store the wrong values in the wrong scope, shown closed: a
// failed load, a refused save before a switch, a proxy switched off by clearing the controls, a
// folder check after the writes, a signing certificate carried over, a browser that reopens, a
// folder that cannot be written to, a locked folder box.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include "desktop/folder_browser.h"
#include "tests/console/console_window_fixture.h"

namespace console_test {
namespace {

TEST_F(ConsoleWindowTest, AFailedLoadKeepsTheScopeAndItsValues) {
    Fixture(
        std::string(kPlainScope) +
        "result LoadSystemUser 0\ntext GetLastLoadError They were stored by a newer version.\n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes([](const stwtest::SeenBox& box) {
        return box.caption == "Save Changes" ? QMessageBox::No : QMessageBox::Ok;
    });
    ClickOn(console::kTabGeneral, "cbNonce");
    window().cmbUser->setCurrentIndex(2);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text,
              "The settings of \"System User\" could not be loaded.\r\n\r\nThey were stored by a "
              "newer version.\r\n\r\nThe window keeps the settings of \"tester\".");
    EXPECT_EQ(window().cmbUser->currentIndex(), 0);
    EXPECT_EQ(window().currentScope(), console::Scope::kCurrentUser);
    EXPECT_EQ(Library().held, "CurrentUser");
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isChecked());
    EXPECT_TRUE(window().btnApply->isEnabled());

    const auto system_user = Stored("SystemUser");
    Click("btnApply");
    EXPECT_EQ(Stored("CurrentUser").Value("GetNonceEnabled"), 1);
    EXPECT_EQ(Stored("SystemUser"), system_user);
}

TEST_F(ConsoleWindowTest, ARefusedSaveBeforeASwitchKeepsTheEditsAndTheScope) {
    Fixture(std::string(kPlainScope) + "result SaveCurrentUser 0\n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes([](const stwtest::SeenBox& box) {
        return box.caption == "Save Changes" ? QMessageBox::Yes : QMessageBox::Ok;
    });
    ClickOn(console::kTabGeneral, "cbNonce");
    window().cmbUser->setCurrentIndex(1);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text, "An error was encountered saving the settings.");
    EXPECT_TRUE(CallsTo("LoadDefault").empty());
    EXPECT_EQ(Library().held, "CurrentUser");
    EXPECT_EQ(window().cmbUser->currentIndex(), 0);
    EXPECT_EQ(window().currentScope(), console::Scope::kCurrentUser);
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isChecked());
    EXPECT_TRUE(window().btnApply->isEnabled());
}

// Clearing the controls unticks the proxy box; only a person's tick or untick reaches the
// working copy, so a scope with its proxy on keeps it through every load.
TEST_F(ConsoleWindowTest, LoadingNeverSwitchesTheProxyInTheWorkingCopy) {
    Fixture(std::string(kPlainScope) +
            "value GetUseProxy 1\ntext GetProxyHost proxy.example\nvalue GetProxyPort 3128\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(window().isVisible());
    window().cmbUser->setCurrentIndex(1);
    EXPECT_EQ(Working().Value("GetUseProxy"), 1);
    stwtest::BoxWatcher boxes([](const stwtest::SeenBox&) { return QMessageBox::Yes; });
    window().cmbUser->setCurrentIndex(0);
    Click("btnUseDefaults");
    EXPECT_EQ(Library().held, "CurrentUser");
    EXPECT_EQ(Working().Value("GetUseProxy"), 1);
    EXPECT_TRUE(Find<QCheckBox>("cbProxy")->isChecked());
    EXPECT_EQ(Find<QLabel>("lblProxyName")->text(), "proxy.example:3128");
    EXPECT_FALSE(window().btnApply->isEnabled());

    ClickOn(console::kTabLogging, "cbLogGoodFile");
    Click("btnApply");
    EXPECT_EQ(Stored("CurrentUser").Value("GetUseProxy"), 1);
    EXPECT_EQ(Stored("CurrentUser").Value("GetLogGoodToFile"), 1);

    // A person's untick does switch it off at once, in the working copy.
    ClickOn(console::kTabGeneral, "cbProxy");
    EXPECT_EQ(Working().Value("GetUseProxy"), 0);
    EXPECT_EQ(Stored("CurrentUser").Value("GetUseProxy"), 1);
    EXPECT_TRUE(window().btnApply->isEnabled());
}

TEST_F(ConsoleWindowTest, AnEmptyCustomFolderStopsApplyBeforeItsFirstWrite) {
    struct Case {
        const char* scope;
        const char* message;
        console::TabIndex tab;
    };
    const Case cases[] = {
        {R"(value GetSocketTimeout 30000
text GetUserHomeCRLDir /home/tester/crl
value GetUseUserHomeForCRLs 1
)",
         "Custom Log Directory cannot be empty.", console::kTabLogging},
        {R"(value GetSocketTimeout 30000
text GetUserHomeLogDir /home/tester/logs
value GetUseUserHomeForLogging 1
)",
         "Custom CRL Cache Directory cannot be empty.", console::kTabCRLCache},
    };
    for (const Case& c : cases) {
        Fixture(std::string("result IsAdmin 1\n") + c.scope);
        ASSERT_TRUE(Start());
        stwtest::BoxWatcher boxes;
        ClickOn(console::kTabTrust, "rbUntrustedAccept");
        const auto before = Library();
        Click("btnApply");
        EXPECT_EQ(Library(), before) << c.message;
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].caption, "Invalid Value");
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), c.message);
        EXPECT_EQ(window().tbMain->currentIndex(), c.tab);
    }
}

TEST_F(ConsoleWindowTest, ASigningCertificateBelongsToTheScopeItWasLoadedWith) {
    Fixture(std::string(kPlainScope) +
            "value GetRequestSigning 1\nsigning My|Signer One|04AB|3011|01\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Find<QLineEdit>("txtSignCert")->text(), "Signer One");

    // The defaults sign requests but name no certificate.
    Fixture(std::string(kPlainScope) + "value GetRequestSigning 1\n");
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(Find<QLineEdit>("txtSignCert")->text().isEmpty());
    ClickOn(console::kTabLogging, "cbLogGoodFile");
    Click("btnApply");
    const auto stored = Stored("Default");
    EXPECT_EQ(stored.Value("GetLogGoodToFile"), 1);
    EXPECT_EQ(stored.Value("GetRequestSigning"), 1);
    EXPECT_FALSE(stored.signing);
}

// Stored custom CRL folder of one scope must not stay on the tab of a scope without one.
TEST_F(ConsoleWindowTest, ACustomCRLFolderBelongsToTheScopeItWasLoadedWith) {
    Fixture(std::string(kPlainScope) +
            "value GetUseUserHomeForCRLs 0\ntext GetCustomCRLDir /srv/crl\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), "/srv/crl");
    Fixture(R"(result IsAdmin 1
value GetSocketTimeout 30000
text GetUserHomeLogDir /home/tester/logs
value GetUseUserHomeForLogging 1
)");
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    EXPECT_TRUE(Find<QLineEdit>("txtCRLCacheDir")->text().isEmpty());
}

// Watches for the folder browser and answers each one it sees.
class BrowserAnswer {
  public:
    using Answer = std::function<void(QDialog*)>;
    explicit BrowserAnswer(Answer answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(10);
    }
    int opened() const { return opened_; }

  private:
    void Look() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible() ||
                dialog->objectName() != QLatin1String(desktop::kFolderBrowserObjectName) ||
                dialog->property("answered").toBool())
                continue;
            dialog->setProperty("answered", true);
            ++opened_;
            answer_(dialog);
        }
    }
    Answer answer_;
    QTimer timer_;
    int opened_ = 0;
};

QPushButton* BrowserOk(QDialog* browser) {
    return browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

QString BrowserStatus(QDialog* browser) {
    return browser->findChild<QLabel*>(QString::fromLatin1(desktop::kFolderStatusObjectName))
        ->text();
}

TEST_F(ConsoleWindowTest, ACancelledFolderBrowserLeavesTheLogFolderAsItWas) {
    // No folder of the scope's own: "Custom Location" with no folder yet.
    Fixture("value GetSocketTimeout 30000\n");
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabLogging);
    ASSERT_TRUE(Find<QRadioButton>("oLogCustomDir")->isChecked());
    ASSERT_FALSE(Find<QRadioButton>("oLogHomeDir")->isEnabled());
    BrowserAnswer cancel([](QDialog* browser) { browser->reject(); });
    Click("btnSetLogDirectory");
    QTest::qWait(100);
    EXPECT_EQ(cancel.opened(), 1);
    EXPECT_TRUE(Find<QRadioButton>("oLogCustomDir")->isChecked());
    EXPECT_TRUE(Find<QLineEdit>("txtLogDirectory")->text().isEmpty());
}

TEST_F(ConsoleWindowTest, TheFolderBrowserConfirmsOnlyAWritableFolder) {
    Fixture("value GetSocketTimeout 30000\n");
    ASSERT_TRUE(Start());
    const QString home = QDir::homePath();
    bool ok_enabled = true;
    QString status;
    BrowserAnswer look([&](QDialog* browser) {
        ok_enabled = BrowserOk(browser)->isEnabled();
        status = BrowserStatus(browser);
        if (ok_enabled)
            BrowserOk(browser)->click();
        else
            browser->reject();
    });

    // The library says the selected folder cannot be written to.
    Fixture("value GetSocketTimeout 30000\nresult TestDirForWritingA 0\n");
    ClickOn(console::kTabLogging, "btnSetLogDirectory");
    QTest::qWait(50);
    EXPECT_FALSE(ok_enabled);
    EXPECT_EQ(status, desktop::kNoWritePermissionText);
    ASSERT_FALSE(CallsTo("TestDirForWritingA").empty());
    EXPECT_EQ(CallsTo("TestDirForWritingA").back(), "\"" + home.toStdString() + "\"");
    EXPECT_TRUE(Find<QLineEdit>("txtLogDirectory")->text().isEmpty());

    // It can be written to: OK takes it.
    Fixture("value GetSocketTimeout 30000\n");
    Click("btnSetLogDirectory");
    QTest::qWait(50);
    EXPECT_TRUE(ok_enabled);
    EXPECT_TRUE(status.isEmpty());
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->text(), home);
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->toolTip(), home);
    EXPECT_TRUE(window().btnApply->isEnabled());
}

// A custom log folder is checked as the folder browser checks it: one the user cannot write to
// would send the logs to another folder than the one shown, so Apply refuses it and says why.
TEST_F(ConsoleWindowTest, ATypedLogFolderThatCannotBeWrittenIsRefused) {
    const std::string scope = std::string(kPlainScope) +
                              "value GetUseUserHomeForLogging 0\ntext GetCustomLogDir /var/log\n";
    Fixture(scope + "result TestDirForWritingA 0\n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes;
    Find<QLineEdit>("txtLogDirectory")->setText("/proc/nowhere");
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    const auto before = Library();
    Click("btnApply");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Invalid Value");
    EXPECT_EQ(boxes.boxes()[0].text,
              "No permission to write to the Custom Log Directory \"/proc/nowhere\": the logs "
              "would go to another folder. Please choose a folder you can write to.");
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabLogging);
    EXPECT_EQ(CallsTo("TestDirForWritingA").back(), "\"/proc/nowhere\"");
    EXPECT_EQ(Library(), before);
    EXPECT_TRUE(window().btnApply->isEnabled());

    // One the user can write to is stored.
    Fixture(scope);
    Find<QLineEdit>("txtLogDirectory")->setText("/var/log/stwk");
    Click("btnApply");
    EXPECT_EQ(Stored("CurrentUser").Text("GetCustomLogDir"), u"/var/log/stwk");
    EXPECT_EQ(Stored("CurrentUser").Value("GetUseUserHomeForLogging"), 0);
}

// The log folder's box takes typing only for "Custom Location" on a tab the machine leaves open:
// the default folder is shown as it is, and a locked tab's folder cannot be changed.
TEST_F(ConsoleWindowTest, TheLogFolderBoxTakesTypingOnlyForACustomLocationOnAnOpenTab) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabLogging);
    auto* folder = Find<QLineEdit>("txtLogDirectory");
    ASSERT_TRUE(Find<QRadioButton>("oLogHomeDir")->isChecked());
    EXPECT_FALSE(folder->isEnabled());
    QTest::keyClicks(folder, "typed");
    EXPECT_EQ(folder->text(), "/home/tester/logs");

    Fixture(std::string(kPlainScope) +
            "value GetUseUserHomeForLogging 0\ntext GetCustomLogDir /var/log/stwk\n");
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(folder->isEnabled());
    EXPECT_EQ(folder->text(), "/var/log/stwk");

    Fixture(
        std::string(kPlainScope) +
        "value GetUseUserHomeForLogging 0\ntext GetCustomLogDir /var/log/stwk\ntab Logging 0\n");
    window().cmbUser->setCurrentIndex(2);
    EXPECT_FALSE(folder->isEnabled());
    QTest::keyClicks(folder, "typed");
    ClickOn(console::kTabGeneral, "cbNonce");
    Click("btnApply");
    EXPECT_EQ(Stored("SystemUser").Text("GetCustomLogDir"), u"/var/log/stwk");
    EXPECT_EQ(Stored("SystemUser").Value("GetNonceEnabled"), 1);
}

}  // namespace
}  // namespace console_test
