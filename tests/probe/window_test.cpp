// The tool's window offscreen against the support library's test double: which calls each click
// makes, the layout without the system-user option, the list's rules and how answers show.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "desktop/cert_store_picker.h"
#include "desktop/trust_cert_dialog.h"
#include "probe/requestor_imports.h"
#include "probe/requestor_window.h"
#include "tests/support/box_watcher.h"
#include "tests/support/desktop_session.h"
#include "tests/support/dialog_script.h"
#include "tests/support/temp_root.h"

namespace {

using probe::ChosenCert;

// A file entry whose path is taken as Latin-1.
ChosenCert File(const char* path) {
    return ChosenCert{true, QString::fromLatin1(path), {}};
}

// A store entry, always in store "CA". The arguments come in name, key, issuer, serial order,
// while the certid text the window sends is key, serial, issuer.
ChosenCert Store(const char* name, const char* key, const char* issuer, const char* serial) {
    desktop::CertIdentifier cert;
    cert.certStore = QStringLiteral("CA");
    cert.displayName = QString::fromLatin1(name);
    cert.subjectPublicKey = QString::fromLatin1(key);
    cert.issuerName = QString::fromLatin1(issuer);
    cert.serialNumber = QString::fromLatin1(serial);
    return ChosenCert{false, {}, cert};
}

class RequestorWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        // Loaded by its path before the window asks for its name.
        static void* const double_library =
            dlopen(STELLPROBE_DOUBLE_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(double_library, nullptr) << dlerror();
        // Set on every SetUp because each test has its own scratch root. The double writes one
        // line per call to the log and reads its answers from the fixture file.
        setenv("STELLPROBE_DOUBLE_LOG", (root_ / "calls.log").c_str(), 1);
        setenv("STELLPROBE_DOUBLE_FIXTURE", (root_ / "fixture.txt").c_str(), 1);
        // By default IsOnlyServer answers 1, which keeps the system-user box visible.
        Fixture("result IsOnlyServer 1\n");
    }
    void TearDown() override {
        if (window_)
            window_->close();
    }

    void Fixture(const std::string& text) { stwtest::WriteFileBytes(root_ / "fixture.txt", text); }
    // Splits the log at each newline; a last line without a newline is not returned.
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::string text = stwtest::ReadFileBytes(root_ / "calls.log");
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // The calls after the window's start.
    std::vector<std::string> CallsSinceStart() const {
        auto calls = Calls();
        // Drops the first start_calls_ lines, which Start counted once the window was up.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(start_calls_));
        return calls;
    }

    // The window picks what choices_ holds, or with a chooser of its own.
    void Start(probe::frmRequestor::Chooser chooser = {}) {
        if (!chooser) {
            chooser = [this](QWidget*, const QString& caption) {
                captions_.push_back(caption);
                std::optional<ChosenCert> next;
                if (!choices_.empty()) {
                    next = choices_.front();
                    choices_.pop_front();
                }
                return next;
            };
        }
        window_ =
            std::make_unique<probe::frmRequestor>(QStringLiteral("stellprobe"), std::move(chooser));
        ASSERT_TRUE(window_->Start());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Counted after the window is exposed, so RunRequestor and IsOnlyServer are left out of
        // CallsSinceStart.
        start_calls_ = Calls().size();
    }
    void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {},
                          QPoint(std::min(8, button->width() / 2), button->height() / 2));
    }
    // The choice is queued first, because the click opens the chooser at once and takes it.
    void Add(const ChosenCert& chosen) {
        choices_.push_back(chosen);
        Click(window_->cmdAdd);
    }
    void Select(int row) { window_->lbCerts->setCurrentItem(window_->lbCerts->topLevelItem(row)); }
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < window_->lbCerts->topLevelItemCount(); ++i)
            rows << window_->lbCerts->topLevelItem(i)->text(0);
        return rows;
    }

    stwtest::TempRoot root_;
    std::unique_ptr<probe::frmRequestor> window_;
    std::deque<ChosenCert> choices_;
    QStringList captions_;
    size_t start_calls_ = 0;
};

TEST_F(RequestorWindowTest, StartsWithTheCommandLineAndAnEmptyList) {
    Start();
    // Starting calls RunRequestor with the command line and then IsOnlyServer, in that order.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"RunRequestor(\"stellprobe\")", "IsOnlyServer()"}));
    EXPECT_EQ(window_->windowTitle(), "Validation Test Tool");
    EXPECT_EQ(window_->lbCerts->headerItem()->text(0), "CertificateName");
    // The name column takes 90% of the list's width, rounded.
    EXPECT_EQ(window_->lbCerts->columnWidth(0), qRound(window_->lbCerts->width() * 0.9));
    EXPECT_TRUE(window_->cmdAdd->isEnabled());
    for (QWidget* off : std::initializer_list<QWidget*>{
             window_->cmdUp, window_->cmdDown, window_->cmdRemove, window_->btnSend,
             window_->cmdSelectIssuer, window_->txtIssuer})
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    EXPECT_TRUE(window_->cbImitateUser->isChecked());
    EXPECT_FALSE(window_->cbIssuanceOrder->isChecked());
}

// When RunRequestor answers 0, Start fails before IsOnlyServer is asked and before anything is
// shown.
TEST_F(RequestorWindowTest, ARefusedStartShowsNothing) {
    Fixture("result RunRequestor 0\n");
    probe::frmRequestor window(QStringLiteral("stellprobe /x"), {});
    EXPECT_FALSE(window.Start());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"RunRequestor(\"stellprobe /x\")"}));
}

TEST_F(RequestorWindowTest, WithoutTheServerProductTheOptionIsHiddenAndEverythingBelowMovesUp) {
    Start();
    // Positions are measured with the option shown, so that the second start, without it, can be
    // compared.
    const QRect full_window = window_->geometry();
    const int specify = window_->cbSpecifyIssuer->y();
    const int response = window_->frameResponse->y();
    const int send = window_->btnSend->y();
    const int options = window_->frameOptions->height();
    // The first window is destroyed before the second starts, so the two never coexist.
    window_.reset();

    // With an empty fixture IsOnlyServer does not answer 1, so the option is hidden. Every control
    // below it moves up by one 360-twip row, and the window shrinks by the same amount.
    Fixture("");
    Start();
    constexpr int kRow = probe::TwipsToPixels(360);
    EXPECT_TRUE(window_->cbImitateUser->isHidden());
    EXPECT_EQ(window_->cbSpecifyIssuer->y(), specify - kRow);
    EXPECT_EQ(window_->frameResponse->y(), response - kRow);
    EXPECT_EQ(window_->btnSend->y(), send - kRow);
    EXPECT_EQ(window_->frameOptions->height(), options - kRow);
    EXPECT_EQ(window_->height(), full_window.height() - kRow);
    // The short wait lets pending paints finish before the grab.
    QTest::qWait(100);
    window_->grab().save(
        QString::fromStdString((stwtest::ScreenshotDir() / "probe-without-server.png").string()));

    // The hidden box is still checked, yet no request names the system user.
    ASSERT_TRUE(window_->cbImitateUser->isChecked());
    Add(File("/certs/a.der"));
    Click(window_->btnSend);
    // The last argument is NULL even though the hidden box is still ticked.
    EXPECT_EQ(CallsSinceStart().back(), "ValidateCertsA(NULL, 0, 0, buffer, NULL)");
}

// One send case: the test's name, the system-user box state, and the ValidateCertsA line expected
// at the end of each send.
struct SendCase {
    const char* name;
    bool system_user;
    const char* validate;
};

class SendTest : public RequestorWindowTest, public testing::WithParamInterface<SendCase> {};

// Each send queues the whole list again in row order, so two sends log the same three calls twice.
TEST_P(SendTest, TwoStoreCertificatesAreQueuedInListOrderEverySend) {
    Fixture("result IsOnlyServer 1\nanswer All Certificates Succeeded.\n");
    Start();
    Add(Store("Leaf", "04AA", "3011", "01"));
    Add(Store("Other", "04BB", "3011", "02"));
    window_->cbImitateUser->setChecked(GetParam().system_user);
    Click(window_->btnSend);
    Click(window_->btnSend);
    // Store("Leaf", "04AA", "3011", "01") is sent as certid:04AA:01:3011, that is key, serial,
    // issuer.
    const std::vector<std::string> one_send{"AddCertToValidate(\"certid:04AA:01:3011\")",
                                            "AddCertToValidate(\"certid:04BB:02:3011\")",
                                            GetParam().validate};
    std::vector<std::string> expected = one_send;
    expected.insert(expected.end(), one_send.begin(), one_send.end());
    EXPECT_EQ(CallsSinceStart(), expected);
    EXPECT_EQ(window_->txtResponse->toPlainText(), "All Certificates Succeeded.");
    EXPECT_EQ(captions_, QStringList({"Select Certificate", "Select Certificate"}));
}

INSTANTIATE_TEST_SUITE_P(
    Option, SendTest,
    testing::Values(SendCase{"SystemUser", true, "ValidateCertsA(NULL, 0, 0, buffer, \"SYSTEM\")"},
                    SendCase{"CallingUser", false, "ValidateCertsA(NULL, 0, 0, buffer, NULL)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The real pickers, filled through the library: every store, then each store's certificates.
TEST_F(RequestorWindowTest, AddTakesAStoreCertificateFromThePickersTheLibraryFills) {
    // Each fixture "cert" line reads store|name|key|issuer|serial, so the Issuing CA entry is sent
    // as certid:04CC:0A:3022. The picker lists the stores first, then asks each store in order for
    // its certificates.
    Fixture("result IsOnlyServer 1\nstore CA\nstore My\ncert CA|Issuing CA|04CC|3022|0A\n");
    desktop::frmTrustCert picker(&probe::FillStorePicker);
    Start([&picker](QWidget* owner, const QString& caption) {
        return probe::ChooseCertificate(picker, owner, caption);
    });
    QString caption;
    stwtest::DialogScript script;
    script
        .Then("frmTrustCert",
              [&](QWidget* shown) {
                  caption = shown->windowTitle();
                  stwtest::Press(shown, "btnLoadCertFromStore");
              })
        .Then("frmCertStoreNav",
              [](QWidget* shown) {
                  auto* stores = static_cast<desktop::frmCertStoreNav*>(shown);
                  // The first listed store's first certificate: "Issuing CA" in "CA".
                  stores->tvCertStores->setCurrentItem(stores->rootNode->child(0)->child(0));
                  stwtest::Press(shown, "btnSelect");
              })
        .Then("frmTrustCert", [](QWidget* shown) { stwtest::Press(shown, "btnOk"); });
    Click(window_->cmdAdd);
    ASSERT_TRUE(script.Done()) << script.Waiting();
    EXPECT_EQ(caption, "Select Certificate");
    EXPECT_EQ(Rows(), QStringList({"Issuing CA"}));
    Click(window_->btnSend);
    EXPECT_EQ(
        CallsSinceStart(),
        (std::vector<std::string>{
            "EnumSystemStores(callback)", "EnumCertsInStoreA(\"CA\", callback)",
            "EnumCertsInStoreA(\"My\", callback)", "AddCertToValidate(\"certid:04CC:0A:3022\")",
            "ValidateCertsA(NULL, 0, 0, buffer, \"SYSTEM\")"}));
    // The window's chooser holds the picker by reference, so the window is destroyed here, before
    // the picker goes out of scope.
    window_.reset();
}

TEST_F(RequestorWindowTest, IssuerAndIssuanceOrderReachTheLibrary) {
    Fixture("result IsOnlyServer 1\n");
    Start();
    // Ticking "specify issuer" opens the chooser at once with the issuer caption, and takes the
    // queued store entry.
    Add(File("/certs/leaf.pem"));
    choices_.push_back(Store("Issuing CA", "04CC", "3022", "0A"));
    Click(window_->cbSpecifyIssuer);
    EXPECT_EQ(window_->txtIssuer->text(), "Issuing CA");
    EXPECT_TRUE(window_->cmdSelectIssuer->isEnabled());
    Click(window_->cbIssuanceOrder);
    Click(window_->btnSend);
    // The chosen issuer becomes the first argument as a certid, and the ticked issuance-order box
    // makes the second argument -1.
    EXPECT_EQ(CallsSinceStart().back(),
              "ValidateCertsA(\"certid:04CC:0A:3022\", -1, 0, buffer, \"SYSTEM\")");

    // Unticked, the issuer is kept but not sent; ticked again, it is used without a new choice.
    Click(window_->cbSpecifyIssuer);
    EXPECT_FALSE(window_->cmdSelectIssuer->isEnabled());
    Click(window_->btnSend);
    EXPECT_EQ(CallsSinceStart().back(), "ValidateCertsA(NULL, -1, 0, buffer, \"SYSTEM\")");
    Click(window_->cbSpecifyIssuer);
    // Ticking again opened no picker: only the two earlier captions were recorded.
    EXPECT_EQ(captions_, QStringList({"Select Certificate", "Select Issuer Certificate"}));
    choices_.push_back(File("/certs/ca.der"));
    // "Select issuer" opens the chooser again; a file issuer is sent as "file:" plus its path.
    Click(window_->cmdSelectIssuer);
    Click(window_->btnSend);
    EXPECT_EQ(CallsSinceStart().back(),
              "ValidateCertsA(\"file:/certs/ca.der\", -1, 0, buffer, \"SYSTEM\")");
}

TEST_F(RequestorWindowTest, ACancelledIssuerPickerUnticksTheBox) {
    Start();
    // No choice is queued, so the chooser returns nothing and the box springs back unticked.
    Click(window_->cbSpecifyIssuer);
    EXPECT_FALSE(window_->cbSpecifyIssuer->isChecked());
    EXPECT_FALSE(window_->cmdSelectIssuer->isEnabled());
    EXPECT_EQ(captions_, QStringList({"Select Issuer Certificate"}));
}

TEST_F(RequestorWindowTest, DuplicatesAreRefusedButAFileAndAStoreEntryMayNameOneCertificate) {
    Start();
    stwtest::BoxWatcher boxes;
    Add(Store("Leaf", "04AA", "3011", "01"));
    // A store entry with the same key, issuer and serial is refused even under another display
    // name; a file is refused when its path repeats. Each refusal raises one box.
    Add(Store("Leaf again", "04AA", "3011", "01"));
    Add(File("/certs/leaf.der"));
    Add(File("/certs/leaf.der"));
    // Another serial of the same key and issuer is another certificate.
    Add(Store("Leaf", "04AA", "3011", "02"));
    EXPECT_EQ(Rows(), QStringList({"Leaf", "/certs/leaf.der", "Leaf"}));
    ASSERT_EQ(boxes.boxes().size(), 2u);
    for (const auto& box : boxes.boxes()) {
        EXPECT_EQ(box.caption, "stellprobe");
        EXPECT_EQ(box.text, "That certificate is already present.");
    }
}

TEST_F(RequestorWindowTest, UpDownAndRemoveFollowTheSelection) {
    Fixture("result IsOnlyServer 1\nanswer fine\n");
    Start();
    for (const char* path : {"/a", "/b", "/c"})
        Add(File(path));
    Click(window_->btnSend);
    ASSERT_EQ(window_->txtResponse->toPlainText(), "fine");
    // The first row cannot move up; after moves the selection follows the moved row, and on the
    // last row "Down" is disabled.
    Select(0);
    EXPECT_FALSE(window_->cmdUp->isEnabled());
    EXPECT_TRUE(window_->cmdDown->isEnabled());
    Click(window_->cmdDown);
    EXPECT_EQ(Rows(), QStringList({"/b", "/a", "/c"}));
    EXPECT_EQ(window_->lbCerts->currentItem()->text(0), "/a");
    Click(window_->cmdDown);
    EXPECT_EQ(Rows(), QStringList({"/b", "/c", "/a"}));
    EXPECT_FALSE(window_->cmdDown->isEnabled());
    Click(window_->cmdUp);
    EXPECT_EQ(Rows(), QStringList({"/b", "/a", "/c"}));
    // Moving keeps the answer; removing clears it.
    EXPECT_EQ(window_->txtResponse->toPlainText(), "fine");
    // Removing clears the response and leaves no row selected, so "Remove" is disabled until a new
    // selection. Once the list is empty, "Send" is disabled.
    Click(window_->cmdRemove);
    EXPECT_EQ(Rows(), QStringList({"/b", "/c"}));
    EXPECT_TRUE(window_->txtResponse->toPlainText().isEmpty());
    EXPECT_FALSE(window_->cmdRemove->isEnabled());
    Select(1);
    Click(window_->cmdRemove);
    Select(0);
    Click(window_->cmdRemove);
    EXPECT_FALSE(window_->btnSend->isEnabled());
}

TEST_F(RequestorWindowTest, AnAnswerKeepsItsLineBreaks) {
    // The fixture writes the break as backslash and n. The response shows a real line break, so
    // the text has two blocks.
    Fixture("result IsOnlyServer 1\nanswer Failure At Certificate [b].\\n  Status: Revoked.\n");
    Start();
    Add(File("/b"));
    Click(window_->btnSend);
    EXPECT_EQ(window_->txtResponse->document()->blockCount(), 2);
    EXPECT_EQ(window_->txtResponse->toPlainText(),
              "Failure At Certificate [b].\n  Status: Revoked.");
}

TEST_F(RequestorWindowTest, AFailedValidationShowsTheLibrarysTextInTheErrorBox) {
    // ValidateCertsA answering 0 is shown as an error box carrying the library's text. The earlier
    // response is left untouched.
    Fixture(
        "result IsOnlyServer 1\nresult ValidateCertsA 0\nanswer Unable to load file [/gone].\n");
    Start();
    Add(File("/gone"));
    window_->txtResponse->setPlainText(QStringLiteral("earlier"));
    stwtest::BoxWatcher boxes;
    Click(window_->btnSend);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Error Validating Certificate");
    EXPECT_EQ(boxes.boxes()[0].text, "Unable to load file [/gone].");
    EXPECT_EQ(window_->txtResponse->toPlainText(), "earlier");
}

}  // namespace
