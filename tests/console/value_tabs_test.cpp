// The tabs of plain values against the support library's double: the number checks as a field
// is left, the controls that follow a tick, the fallback responder's test, the log folder's
// options, and Help.
#include <stdlib.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "console/help_guide.h"
#include "desktop/folder_browser.h"
#include "tests/console/console_window_fixture.h"
#include "tests/console/dialog_answer.h"

namespace console_test {
namespace {

struct NumberCase {
    const char* name;
    const char* field;
    const char* typed;
    const char* shown;
    const char* message;  // none: accepted
    console::TabIndex tab;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
    *out << c.name;
}

class NumberFieldLeft : public ConsoleWindowTest, public testing::WithParamInterface<NumberCase> {};

// Leaving a field checks it: a number in range is rounded; anything else brings the field's tab
// to the front with its message, and the stored value back with the focus.
TEST_P(NumberFieldLeft, IsCheckedWithItsRangeAndMessage) {
    const NumberCase& c = GetParam();
    // The cache is stored as on, which keeps txtMaxCache enabled so it can take the focus and the
    // typing. The stored skew of 30 is the value that the BufferLetters case expects to come back.
    Fixture(std::string(kPlainScope) + "value GetEnableCache 1\nvalue GetResponderSkew 30\n");
    ASSERT_TRUE(Start());
    auto* field = Find<QLineEdit>(c.field);
    // The field's tab is brought forward first, because a widget on a hidden tab page cannot take
    // the focus.
    window().tbMain->setCurrentIndex(c.tab);
    // Key clicks and focus checks need this window to be the active one. The wait stops the test
    // at once instead of running the focus assertions against an inactive window.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    // Select-all followed by Backspace clears the stored value, so the typed text replaces it
    // instead of being added to it. The CacheEmpty case types nothing and leaves the field blank.
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    // The watcher exists before the tab change, so it records any box raised while the field is
    // being left.
    stwtest::BoxWatcher boxes;
    const auto before = Library();
    // Moving to the About tab takes the focus off the field, and that is what runs its check.
    window().tbMain->setCurrentIndex(console::kTabAbout);
    // The short wait lets the queued focus and box events run before anything is asserted.
    QTest::qWait(20);
    // In CacheRounds, "12.6" is accepted and shown as "13". In CacheNegative, "-1" is refused and
    // the stored "600" is put back.
    EXPECT_EQ(field->text().toStdString(), c.shown);
    // Leaving a field writes nothing.
    EXPECT_EQ(Library(), before);
    // A null message means the entry must pass silently: no box appears and the About tab stays in
    // front.
    if (c.message == nullptr) {
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(window().tbMain->currentIndex(), console::kTabAbout);
        return;
    }
    // A refused entry gives exactly one box. The field's tab returns to the front, and the focus
    // goes back to the field.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Invalid Entry");
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(), c.message);
    EXPECT_EQ(window().tbMain->currentIndex(), c.tab);
    EXPECT_EQ(window().focusWidget(), field);
}

// The messages are compared word for word, so any change to the window's wording has to be
// repeated here.
constexpr char kCacheMessage[] =
    "Response Cache Time has to be a numeric value between 0 and 5184000.";
constexpr char kBufferMessage[] =
    "Response Buffer Time has to be a numeric value between 0 and 5184000.";
// Max Log Size has separate messages for text that is not a number and for a number below zero. A
// value past 32 bits gets a third message, written out inside its own case.
constexpr char kLogNumeric[] = "Max Log Size has to be a numeric value";
constexpr char kLogNegative[] = "Max Log Size cannot be a negative number";

// The last argument turns each case's name into the gtest name, so every name must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, NumberFieldLeft,
    testing::Values(
        NumberCase{"CacheRounds", "txtMaxCache", "12.6", "13", nullptr, console::kTabTiming},
        NumberCase{"CacheHighest", "txtMaxCache", "5184000", "5184000", nullptr,
                   console::kTabTiming},
        NumberCase{"CacheNegative", "txtMaxCache", "-1", "600", kCacheMessage, console::kTabTiming},
        NumberCase{"CacheAboveRange", "txtMaxCache", "5184001", "600", kCacheMessage,
                   console::kTabTiming},
        NumberCase{"CacheEmpty", "txtMaxCache", "", "600", kCacheMessage, console::kTabTiming},
        NumberCase{"BufferZero", "txtMaxResponseSkew", "0", "0", nullptr, console::kTabTiming},
        NumberCase{"BufferLetters", "txtMaxResponseSkew", "abc", "30", kBufferMessage,
                   console::kTabTiming},
        NumberCase{"LogSizeLeadingZeros", "txtMaxLogSize", "0042", "42", nullptr,
                   console::kTabLogging},
        NumberCase{"LogSizeNegative", "txtMaxLogSize", "-5", "1024", kLogNegative,
                   console::kTabLogging},
        NumberCase{"LogSizeLetters", "txtMaxLogSize", "big", "1024", kLogNumeric,
                   console::kTabLogging},
        NumberCase{"LogSizeBeyond32Bits", "txtMaxLogSize", "99999999999", "1024",
                   "Max Log Size has to be a numeric value up to 2147483647",
                   console::kTabLogging}),
    [](const testing::TestParamInfo<NumberCase>& param_info) { return param_info.param.name; });

// The fixture ticks cache, nonce, debug-to-file and body logging. The test then clicks boxes off
// one at a time and checks the controls that depend on each one.
TEST_F(ConsoleWindowTest, DependentControlsFollowTheirBoxes) {
    Fixture(std::string(kPlainScope) +
            "value GetEnableCache 1\nvalue GetNonceEnabled 1\nvalue GetLogDebugToFile 1\n"
            "value GetIncludeBodyLogging 1\n");
    ASSERT_TRUE(Start());
    const auto before = Library();

    // The cache starts ticked, so this click unticks it and disables its label, its units label
    // and its field.
    ClickOn(console::kTabTiming, "cbCache");
    for (const char* part : {"lblCacheTime", "lblCacheTimeUnits", "txtMaxCache"})
        EXPECT_FALSE(Find<QWidget>(part)->isEnabled()) << part;
    auto* cache = Find<QLineEdit>("txtMaxCache");
    // Once disabled, the cache field paints its base in the window colour so that it looks greyed
    // out. Re-enabled, its base differs from the window colour again.
    EXPECT_EQ(cache->palette().color(QPalette::Base), cache->palette().color(QPalette::Window));
    Click("cbCache");
    EXPECT_TRUE(cache->isEnabled());
    EXPECT_NE(cache->palette().color(QPalette::Base), cache->palette().color(QPalette::Window));

    // PackedCRL answers carry no nonce: the box waits with its tick.
    ClickOn(console::kTabGeneral, "cbPackedCRL");
    EXPECT_FALSE(Find<QCheckBox>("cbNonce")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isChecked());
    // A second click unticks PackedCRL and frees cbNonce.
    Click("cbPackedCRL");
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isEnabled());

    // Unticking debug-to-file logging disables body logging in the same way and leaves its tick in
    // place.
    ClickOn(console::kTabLogging, "cbLogDebugFile");
    EXPECT_FALSE(Find<QCheckBox>("cbReqRespBodies")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbReqRespBodies")->isChecked());

    // None of this reaches the library before Apply.
    EXPECT_EQ(Library(), before);
    // Apply is enabled because the controls changed, even though the library has not been written.
    EXPECT_TRUE(window().btnApply->isEnabled());
}

// Ticking the box asks for more than blanks before "Test" is offered; typing does not.
TEST_F(ConsoleWindowTest, TheFallbackResponderIsTestedByItsTrimmedUrl) {
    // The stored fallback URL is nothing but blanks.
    Fixture(std::string(kPlainScope) + "text GetDefaultResponderURL    \n");
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabResponders);
    auto* url = Find<QLineEdit>("txtDefaultResponder");
    auto* test = Find<QPushButton>("btnResponderTest");
    // The field holds only blanks when the box is ticked, so the check made on ticking keeps Test
    // disabled.
    url->setText("   ");
    Click("cbDefaultResponder");
    EXPECT_TRUE(url->isEnabled());
    EXPECT_FALSE(test->isEnabled());
    // A single key press enables Test, even though the text is still made only of blanks.
    QTest::keyClick(url, Qt::Key_Space);
    EXPECT_TRUE(test->isEnabled());
    // The URL is padded on both sides; the call recorded below must carry it without the padding.
    url->setText("  http://ocsp.example/  ");

    // One round of the loop: fixture lines added to the scope for that call, and the caption and
    // text of the box expected to report it.
    struct Answer {
        const char* fixture;
        const char* caption;
        const char* text;
    };
    // An empty fixture gives the success box. Results 0 and 2 give the same failure box.
    const Answer answers[] = {
        {"", "Success", "This responder appears to be functioning correctly."},
        {"result TestResponder 0\n", "Failure", "Unable to contact responder."},
        {"result TestResponder 2\n", "Failure", "Unable to contact responder."},
    };
    for (const Answer& answer : answers) {
        // The fixture is reloaded each round, so every click sees only its own answer. Calls build
        // up across rounds, so the count taken before the click is what the check compares
        // against.
        Fixture(std::string(kPlainScope) + answer.fixture);
        stwtest::BoxWatcher boxes;
        const size_t asked = CallsTo("TestResponder").size();
        Click("btnResponderTest");
        EXPECT_EQ(CallsTo("TestResponder").size(), asked + 1);
        // The recorded argument is the trimmed URL wrapped in double quotes.
        EXPECT_EQ(CallsTo("TestResponder").back(), "\"http://ocsp.example/\"");
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].caption.toStdString(), answer.caption);
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), answer.text);
    }
    // Unticking disables both the field and Test, whatever the field holds.
    Click("cbDefaultResponder");
    EXPECT_FALSE(url->isEnabled());
    EXPECT_FALSE(test->isEnabled());
}

// "Custom Location" without a stored folder empties the box and opens the browser at once;
// cancelling it puts the scope's own folder back. With a stored folder no browser opens.
TEST_F(ConsoleWindowTest, TheLogFolderOptionsAskTheLibraryForTheirFolders) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabLogging);
    // The value only changes if the browser callback runs, so if the browser never opens, the
    // check below fails.
    QString shown_while_open = "unset";
    // The browser is caught by its object name. The callback records the folder field while the
    // browser is open, then rejects the dialog the way Cancel would.
    DialogAnswer browser(desktop::kFolderBrowserObjectName, [&](QDialog* dialog) {
        shown_while_open = Find<QLineEdit>("txtLogDirectory")->text();
        dialog->reject();
    });
    const auto before = Library();
    Click("oLogCustomDir");
    EXPECT_EQ(browser.opened(), 1);
    // The field is emptied before the browser appears.
    EXPECT_EQ(shown_while_open, "");
    // A cancelled pick leaves everything as it was: the option, the folder, the library, and no
    // change to apply.
    EXPECT_EQ(Library(), before);
    EXPECT_TRUE(Find<QRadioButton>("oLogHomeDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->text(), "/home/tester/logs");
    // The Set button stays disabled while the home-folder option is chosen.
    EXPECT_FALSE(Find<QPushButton>("btnSetLogDirectory")->isEnabled());
    EXPECT_FALSE(window().btnApply->isEnabled());

    // With a custom folder now stored, the option uses it directly. That is why the browser count
    // stays at 1.
    Fixture(std::string(kPlainScope) + "text GetCustomLogDir /var/log/stwk\n");
    Click("oLogCustomDir");
    EXPECT_EQ(browser.opened(), 1);
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->text(), "/var/log/stwk");
    // The tooltip repeats the full folder, so a long path can still be read.
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->toolTip(), "/var/log/stwk");
    EXPECT_TRUE(Find<QPushButton>("btnSetLogDirectory")->isEnabled());
    Click("oLogHomeDir");
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->text(), "/home/tester/logs");
    EXPECT_FALSE(Find<QPushButton>("btnSetLogDirectory")->isEnabled());
    // This round trip leaves Apply enabled even though the shown folder is back where it started;
    // the cancelled pick above left Apply disabled.
    EXPECT_TRUE(window().btnApply->isEnabled());
}

TEST(HelpGuide, EachEditionHasItsGuide) {
    EXPECT_EQ(console::GuideFor(false, true, true), "Desktop Admin Guide.pdf");
    EXPECT_EQ(console::GuideFor(false, true, false), "Desktop User Guide.pdf");
    EXPECT_EQ(console::GuideFor(true, false, false), "DravE Admin Guide.pdf");
    // The last flag combination has no guide, and GuideFor reports that as nullopt.
    EXPECT_EQ(console::GuideFor(true, true, true), std::nullopt);
}

// A stand-in xdg-open first on the path records what it was asked and exits with a chosen code
// (3: no program for the file's type).
class HelpTest : public ConsoleWindowTest {
  protected:
    // SetUp writes a shell script named xdg-open into a bin folder under the test root and puts
    // that folder first on PATH. The script appends its first argument and a newline to the file
    // "opened", then exits with STWK_OPEN_EXIT, or with 0 when that variable is unset.
    void SetUp() override {
        ConsoleWindowTest::SetUp();
        bin_ = root_ / "bin";
        std::filesystem::create_directories(bin_);
        stwtest::WriteFileBytes(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                                       (root_ / "opened").string() +
                                                       "\"\nexit ${STWK_OPEN_EXIT:-0}\n");
        // The execute bits matter: without them, a PATH lookup would not run the script.
        std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms(0755));
        // The old PATH is kept so that TearDown can restore it.
        path_ = getenv("PATH");
        setenv("PATH", (bin_.string() + ":" + path_).c_str(), 1);
    }
    // PATH and the exit code are reset before the base TearDown, so later tests do not find the
    // script.
    void TearDown() override {
        setenv("PATH", path_.c_str(), 1);
        unsetenv("STWK_OPEN_EXIT");
        ConsoleWindowTest::TearDown();
    }
    std::filesystem::path bin_;
    std::string path_;
};

TEST_F(HelpTest, OpensTheGuideOrSaysWhyItCannot) {
    const auto guides = root_ / "guides";
    std::filesystem::create_directories(guides);
    // The guide only has to exist as a file, so a one-line PDF header is enough.
    stwtest::WriteFileBytes(guides / "DravE Admin Guide.pdf", "%PDF-1.4\n");
    const QString folder = QString::fromStdString(guides.string());
    const std::string guide = (guides / "DravE Admin Guide.pdf").string();
    stwtest::BoxWatcher boxes;

    // With exit code 0 no box appears, and "opened" holds the guide's full path exactly once.
    console::OpenGuide(folder, "DravE Admin Guide.pdf", nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(stwtest::ReadFileBytes(root_ / "opened"), guide + "\n");

    setenv("STWK_OPEN_EXIT", "3", 1);
    console::OpenGuide(folder, "DravE Admin Guide.pdf", nullptr);
    // Exit code 4 gives the general message, which names the full path of the guide.
    setenv("STWK_OPEN_EXIT", "4", 1);
    console::OpenGuide(folder, "DravE Admin Guide.pdf", nullptr);
    // Exactly two boxes appear, one per failing call, in the order of the calls.
    ASSERT_EQ(boxes.boxes().size(), 2u);
    for (const auto& box : boxes.boxes())
        EXPECT_EQ(box.caption, "Cannot Launch Help File");
    EXPECT_EQ(boxes.boxes()[0].text,
              "There is no application associated with PDF files. Please, install a PDF reader "
              "to view the help.");
    EXPECT_EQ(boxes.boxes()[1].text.toStdString(), "Unable to launch help file: " + guide);
}

// The desktop edition's Help asks whether the user is an administrator and opens the guide
// beside the program; here there is none, and nothing is handed to a viewer.
TEST_F(HelpTest, TheDesktopEditionsHelpNamesItsGuide) {
    Fixture(kPlainScope);
    // "/DESKTOP" starts the desktop edition, whose Help looks for its guide in the program's own
    // folder.
    ASSERT_TRUE(Start("/DESKTOP"));
    stwtest::BoxWatcher boxes;
    Click("btnHelp");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "Unable to launch help file: " +
                  QDir(QCoreApplication::applicationDirPath()).filePath("Desktop Admin Guide.pdf"));
    // No "opened" file shows that the script was never run: the missing guide is reported before
    // any launch.
    EXPECT_FALSE(std::filesystem::exists(root_ / "opened"));
}

}  // namespace
}  // namespace console_test
