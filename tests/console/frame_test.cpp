// The frame around the tabs: the responder time-out field, the scope list with its prompt, OK,
// Cancel and "Use Default Settings", the tab policy and the system user's notification tab.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "console/tab_policy.h"
#include "tests/console/console_window_fixture.h"

namespace console_test {
namespace {

// The message every refused time-out must show in its box; its range of 500 to 5184000 matches the
// Lowest and Highest cases that pass and the BelowRange and AboveRange cases that are refused.
constexpr char kTimeoutMessage[] =
    "Responder Timeout has to be a numeric value between 500 and 5184000.";

// One entry of the parameterised test: typed is what is keyed into the emptied field, shown is the
// field's text once the focus has left it, and refused says whether a box is expected and the
// General tab and the focus come back.
struct TimeoutCase {
    const char* name;
    const char* typed;
    const char* shown;
    bool refused;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing parameter by
// its name instead of as the struct's raw bytes.
void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.name;
}

class ResponderTimeout : public ConsoleWindowTest,
                         public testing::WithParamInterface<TimeoutCase> {};

// Leaving the field checks it: a number is rounded; anything else is refused with the box, and
// the stored value comes back, whether the text was no number or a number out of range.
TEST_P(ResponderTimeout, IsCheckedWhenTheFieldIsLeft) {
    // Every refused case expects 30000 back, the stored time-out that the Apply test further down
    // also reads from the CurrentUser scope.
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    QLineEdit* field = Find<QLineEdit>("txtTimeout");
    // Focus events reach the field only in an active window, so the test waits for activation
    // before it gives the field the focus.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    field->setFocus(Qt::TabFocusReason);
    // Selecting all and pressing Backspace empties the field, so the typed text replaces the
    // stored value; the Empty case types nothing and leaves the field blank.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromLatin1(GetParam().typed));
    // The watcher starts after the typing, so it records only the boxes that leaving the field
    // brings up.
    stwtest::BoxWatcher boxes;
    const auto before = Library();
    // Another tab takes the focus from the field.
    window().tbMain->setCurrentIndex(console::kTabLogging);
    // A short wait lets the queued focus-out handling and any box run before the checks below.
    QTest::qWait(20);
    EXPECT_EQ(field->text().toStdString(), GetParam().shown);
    if (GetParam().refused) {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].caption, "Invalid Entry");
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), kTimeoutMessage);
        // A refusal undoes the switch to the Logging tab and returns to the General tab, which
        // holds the field.
        EXPECT_EQ(window().tbMain->currentIndex(), console::kTabGeneral);
        // The field has the window's focus again (its keyboard once the window is active).
        EXPECT_EQ(window().focusWidget(), field);
    } else {
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(window().tbMain->currentIndex(), console::kTabLogging);
    }
    // Leaving a field writes nothing.
    EXPECT_EQ(Library(), before);
}

// Traced cases: "1000.5" is rounded up to 1001 and "0750" loses its zero to show 750, while "499",
// "5184001", "12345678901", "soon" and "" are each refused and put the stored 30000 back.
INSTANTIATE_TEST_SUITE_P(Entries, ResponderTimeout,
                         testing::Values(TimeoutCase{"FractionRounds", "1000.5", "1001", false},
                                         TimeoutCase{"Lowest", "500", "500", false},
                                         TimeoutCase{"Highest", "5184000", "5184000", false},
                                         TimeoutCase{"LeadingZeros", "0750", "750", false},
                                         TimeoutCase{"BelowRange", "499", "30000", true},
                                         TimeoutCase{"AboveRange", "5184001", "30000", true},
                                         TimeoutCase{"ElevenDigits", "12345678901", "30000", true},
                                         TimeoutCase{"NotANumber", "soon", "30000", true},
                                         TimeoutCase{"Empty", "", "30000", true}),
                         [](const testing::TestParamInfo<TimeoutCase>& param_info) {
                             // The case name becomes the test's name suffix, so each name must be
                             // unique and usable in an identifier.
                             return param_info.param.name;
                         });

// Enter on a field reaches Apply without leaving it: Apply checks again before it writes.
TEST_F(ConsoleWindowTest, ApplyRefusesAnOutOfRangeTimeoutAndWritesNothing) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    // setText moves no focus, so no check of the field runs; "99" reaches only the check that
    // Apply makes.
    Find<QLineEdit>("txtTimeout")->setText("99");
    // The Trust tab is shown first, so a refusal that switches back to the General tab can be
    // seen.
    window().tbMain->setCurrentIndex(console::kTabTrust);
    stwtest::BoxWatcher boxes;
    const auto before = Library();
    // Invoking the click slot skips the mouse press, which would otherwise take the focus from the
    // field and run the field's own check first.
    QMetaObject::invokeMethod(window().btnApply, "click");
    EXPECT_EQ(Library(), before);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(), kTimeoutMessage);
    // The refusal also puts the stored 30000 back in the field, which is why the second Apply
    // passes.
    EXPECT_EQ(Find<QLineEdit>("txtTimeout")->text(), "30000");
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabGeneral);

    // With the stored value back the same Apply goes through.
    Find<QLineEdit>("txtMaxLogSize")->setText("4096");
    // The second Apply writes both the restored time-out and the new maximum log size of 4096,
    // then disables Apply as nothing is left unsaved.
    QMetaObject::invokeMethod(window().btnApply, "click");
    EXPECT_EQ(Stored("CurrentUser").Value("GetSocketTimeout"), 30000);
    EXPECT_EQ(Stored("CurrentUser").Value("GetMaxLogSize"), 4096);
    EXPECT_FALSE(window().btnApply->isEnabled());
}

// A number refused by Apply is not refused a second time by the check of the field it left.
TEST_F(ConsoleWindowTest, AnInvalidNumberThenApplyOrOkShowsOneBox) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QLineEdit* field = Find<QLineEdit>("txtTimeout");
    // Both buttons go through the same steps; each pass types "99" again because the previous
    // refusal restored 30000.
    for (const char* button : {"btnApply", "btnSave"}) {
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        // keyClicks replaces the selection made just above, leaving exactly "99" in the field.
        QTest::keyClicks(field, "99");
        // A watcher for each pass, so the count below covers only this button's click.
        stwtest::BoxWatcher boxes;
        // The click takes the focus from the field first, as a person's click does.
        Click(button);
        // The wait lets the focus-out check and the click's own handling both finish before the
        // boxes are counted.
        QTest::qWait(50);
        // Exactly one box: the field's check and the button's check must not both complain about
        // the same "99".
        ASSERT_EQ(boxes.boxes().size(), 1u) << button;
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), kTimeoutMessage);
        EXPECT_EQ(field->text(), "30000");
        // Even OK leaves the window open when its check refuses a value.
        EXPECT_TRUE(window().isVisible());
    }
}

// A value stored out of range in a field that cannot be edited (caching is off, or the tab is
// locked) keeps what is stored and lets every other change be applied.
TEST_F(ConsoleWindowTest, AnOutOfRangeValueInAGreyedFieldDoesNotBlockApply) {
    // A cache life of 9000000 is above the 5184000 limit and a skew of -5 is below 0; caching
    // switched off greys the cache field and a Timing tab of 0 greys the skew field.
    Fixture(std::string(kPlainScope) +
            "value GetMaxCacheLife 9000000\nvalue GetEnableCache 0\nvalue GetResponderSkew "
            "-5\ntab Timing 0\n");
    ASSERT_TRUE(Start());
    // Preconditions: both out-of-range fields are greyed, so the user could not correct them.
    ASSERT_FALSE(Find<QLineEdit>("txtMaxCache")->isEnabled());
    ASSERT_FALSE(Find<QLineEdit>("txtMaxResponseSkew")->isEnabled());
    stwtest::BoxWatcher boxes;
    // One real change, so that Apply has something to write.
    ClickOn(console::kTabGeneral, "cbNonce");
    Click("btnApply");
    // GoogleTest streams the message only when the expectation fails, so boxes()[0] is read only
    // when there is a box.
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    const auto stored = Stored("CurrentUser");
    EXPECT_EQ(stored.Value("GetNonceEnabled"), 1);
    // Both out-of-range values are written back exactly as stored, not clamped or reset.
    EXPECT_EQ(stored.Value("GetMaxCacheLife"), 9000000);
    EXPECT_EQ(stored.Value("GetResponderSkew"), -5);
    EXPECT_FALSE(window().btnApply->isEnabled());
}

// Each refusal sets one bad field, and the check must stop Apply before it writes anything, show
// that field's message and select the field's tab.
TEST_F(ConsoleWindowTest, EveryRefusedCheckStopsApplyBeforeItsFirstWrite) {
    struct Refusal {
        const char* field;
        const char* text;
        console::TabIndex tab;
        const char* message;
    };
    // The maximum log size has two messages: one for a negative number and one for text that is no
    // number at all.
    const Refusal refusals[] = {
        {"txtMaxCache", "-1", console::kTabTiming,
         "Response Cache Time has to be a numeric value between 0 and 5184000."},
        {"txtMaxResponseSkew", "5184001", console::kTabTiming,
         "Response Buffer Time has to be a numeric value between 0 and 5184000."},
        {"txtMaxLogSize", "-5", console::kTabLogging, "Max Log Size cannot be a negative number"},
        {"txtMaxLogSize", "lots", console::kTabLogging, "Max Log Size has to be a numeric value"},
    };
    // Caching is switched on so the cache field can be edited and its check runs.
    Fixture(std::string(kPlainScope) + "value GetEnableCache 1\n");
    ASSERT_TRUE(Start());
    for (const Refusal& refusal : refusals) {
        Find<QLineEdit>(refusal.field)->setText(QString::fromLatin1(refusal.text));
        // The About tab is shown first, so a switch to the refused field's tab can be seen.
        window().tbMain->setCurrentIndex(console::kTabAbout);
        stwtest::BoxWatcher boxes;
        const auto before = Library();
        QMetaObject::invokeMethod(window().btnApply, "click");
        EXPECT_EQ(Library(), before) << refusal.field;
        ASSERT_EQ(boxes.boxes().size(), 1u) << refusal.field;
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), refusal.message);
        EXPECT_EQ(window().tbMain->currentIndex(), refusal.tab);
        // Apply stays enabled because the refused changes are still unsaved.
        EXPECT_TRUE(window().btnApply->isEnabled());
    }
}

// The tab policy is read from the console's own table, so the control names checked here follow
// that table.
TEST_F(ConsoleWindowTest, TheTabPolicyDisablesARefusedTabAfterEveryLoad) {
    Fixture(std::string(kPlainScope) + "tab Logging 0\n");
    ASSERT_TRUE(Start());
    const auto policy = console::TabPolicy();
    // The row for the Logging tab, which the fixture's "tab Logging 0" refuses.
    const auto logging = std::find_if(policy.begin(), policy.end(), [](const auto& row) {
        return std::string(row.tab) == "Logging";
    });
    ASSERT_NE(logging, policy.end());
    // Entries 1, 2 and 0 are loaded in turn; no change is pending, so no save question interrupts
    // the switches, and the policy must be applied again after each load.
    for (int entry : {1, 2, 0}) {
        window().cmbUser->setCurrentIndex(entry);
        for (const char* name : logging->controls)
            EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name << " in entry " << entry;
        // Controls on the General tab stay enabled, so only the refused tab is disabled.
        EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isEnabled());
        EXPECT_TRUE(Find<QCheckBox>("cbCache")->isEnabled());
    }
}

TEST_F(ConsoleWindowTest, TheSystemUserHasNoPopupNotifications) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabNotification);
    // The controls that entry 2, the SystemUser scope, must hide on the Notification tab.
    const char* const parts[] = {"cbNotifySelfSigned", "cbNotifyGood",  "cbNotifyRevoked",
                                 "cbNotifyInvalid",    "cbNotifyError", "Frame14"};
    // Entry 2 comes twice, once after entry 1, so the hidden controls must come back each time the
    // list leaves it; entry 0 closes the run.
    for (auto [entry, shown] :
         {std::pair{2, false}, std::pair{1, true}, std::pair{2, false}, std::pair{0, true}}) {
        window().cmbUser->setCurrentIndex(entry);
        // The tab is selected again after each switch, since isVisible is true only on the tab
        // that is shown.
        window().tbMain->setCurrentIndex(console::kTabNotification);
        for (const char* part : parts)
            EXPECT_EQ(Find<QWidget>(part)->isVisible(), shown) << part << " in entry " << entry;
        EXPECT_EQ(Find<QLabel>("Label16")->text(),
                  shown ? "Notify me with a popup window when I receive the following responses:"
                        : "Popup notifications are not available for this user");
        // Use Default Settings is visible only for entry 0, the current user's scope.
        EXPECT_EQ(window().btnUseDefaults->isVisible(), entry == 0);
    }
}

TEST_F(ConsoleWindowTest, SwitchingFromUnsavedChangesAsksFirst) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    // The watcher's callback reads answer by reference, so each later assignment changes the reply
    // to the next box.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    stwtest::BoxWatcher boxes([&answer](const stwtest::SeenBox&) { return answer; });

    // No changes: no question.
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(boxes.boxes().empty());
    window().cmbUser->setCurrentIndex(0);

    // Cancel: the list goes back and nothing is loaded.
    ClickOn(console::kTabGeneral, "cbNonce");
    auto before = Library();
    // Cancel puts the list back on entry 0 and keeps both the change and the CurrentUser scope.
    window().cmbUser->setCurrentIndex(2);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Save Changes");
    EXPECT_EQ(boxes.boxes()[0].text,
              "Switching users will cause you to lose your changes.\r\nWould you like to save "
              "your changes before switching users?");
    EXPECT_EQ(Library(), before);
    EXPECT_EQ(window().cmbUser->currentIndex(), 0);
    EXPECT_EQ(window().currentScope(), console::Scope::kCurrentUser);
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isChecked());

    // No: the other scope is loaded and the changes are gone, stored nowhere.
    answer = QMessageBox::No;
    // With No the switch loads SystemUser, and the stored settings must equal this snapshot: the
    // change is dropped.
    before = Library();
    window().cmbUser->setCurrentIndex(2);
    EXPECT_EQ(Library().held, "SystemUser");
    EXPECT_EQ(Library().stored, before.stored);
    EXPECT_FALSE(Find<QCheckBox>("cbNonce")->isChecked());
    EXPECT_FALSE(window().btnApply->isEnabled());

    // Yes: saved in the scope being left, then switched.
    answer = QMessageBox::Yes;
    // A change in the SystemUser scope, and with Yes it is saved there alone before the switch
    // loads Default.
    ClickOn(console::kTabGeneral, "cbNonce");
    window().cmbUser->setCurrentIndex(1);
    EXPECT_EQ(Stored("SystemUser").Value("GetNonceEnabled"), 1);
    EXPECT_EQ(Stored("Default").Value("GetNonceEnabled"), 0);
    EXPECT_EQ(Stored("CurrentUser").Value("GetNonceEnabled"), 0);
    EXPECT_EQ(Library().held, "Default");
    EXPECT_EQ(window().currentScope(), console::Scope::kDefault);
}

TEST_F(ConsoleWindowTest, OkSavesWhenChangedAndCancelNeverSaves) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    const auto before = Library();
    // OK with no change closes the window, calls CloseManagementConsole once and stores nothing.
    Click("btnSave");
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(CallsTo("CloseManagementConsole").size(), 1u);
    EXPECT_EQ(Library().stored, before.stored);

    // Start opens the window again; the calls to CloseManagementConsole add up across the runs,
    // giving 1, then 2, then 3.
    ASSERT_TRUE(Start());
    ClickOn(console::kTabGeneral, "cbNonce");
    Click("btnSave");
    EXPECT_EQ(Stored("CurrentUser").Value("GetNonceEnabled"), 1);
    EXPECT_EQ(CallsTo("CloseManagementConsole").size(), 2u);
    EXPECT_FALSE(window().isVisible());

    ASSERT_TRUE(Start());
    ClickOn(console::kTabGeneral, "cbPackedCRL");
    // Escape acts as Cancel: the window closes and the packed-CRL change is never stored.
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(CallsTo("CloseManagementConsole").size(), 3u);
    EXPECT_EQ(Stored("CurrentUser").Value("GetUsePackedCRL"), 0);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(ConsoleWindowTest, OkStaysOpenWhenTheSaveFails) {
    // The fixture makes the double's SaveCurrentUser fail.
    Fixture(std::string(kPlainScope) + "result SaveCurrentUser 0\n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes;
    ClickOn(console::kTabGeneral, "cbNonce");
    Click("btnSave");
    EXPECT_TRUE(window().isVisible());
    // Apply stays enabled, so the unsaved change can still be tried again.
    EXPECT_TRUE(window().btnApply->isEnabled());
    EXPECT_EQ(Stored("CurrentUser").Value("GetNonceEnabled"), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "An error was encountered saving the settings.");
}

TEST_F(ConsoleWindowTest, UseDefaultSettingsResetsAndReloadsTheUser) {
    // With IsDefaultSettings answering 1 the button starts disabled.
    Fixture(std::string(kPlainScope) + "result IsDefaultSettings 1\n");
    ASSERT_TRUE(Start());
    EXPECT_FALSE(window().btnUseDefaults->isEnabled());
    // A rewritten fixture starts the double afresh, so IsDefaultSettings no longer answers 1.
    Fixture(kPlainScope);
    // The defaults differ from the user's settings in one value.
    window().cmbUser->setCurrentIndex(1);
    Find<QLineEdit>("txtMaxLogSize")->setText("2048");
    Click("btnApply");
    window().cmbUser->setCurrentIndex(0);
    EXPECT_TRUE(window().btnUseDefaults->isEnabled());
    EXPECT_EQ(Find<QLineEdit>("txtMaxLogSize")->text(), "1024");

    QMessageBox::StandardButton answer = QMessageBox::No;
    stwtest::BoxWatcher boxes([&answer](const stwtest::SeenBox&) { return answer; });
    const auto before = Library();
    // Answering No changes nothing stored.
    Click("btnUseDefaults");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Revert to Default Settings");
    EXPECT_EQ(boxes.boxes()[0].text,
              "Reverting to the default settings will undo any changes\r\nthat you have made to "
              "your personal settings.\r\n\r\nWould you like to revert to the default settings?");
    EXPECT_EQ(Library(), before);

    answer = QMessageBox::Yes;
    // Yes copies the defaults into the user's scope and reloads it, so the field shows the
    // defaults' 2048 and nothing is left unsaved.
    Click("btnUseDefaults");
    EXPECT_EQ(Stored("CurrentUser"), Stored("Default"));
    EXPECT_EQ(Find<QLineEdit>("txtMaxLogSize")->text(), "2048");
    EXPECT_FALSE(window().btnApply->isEnabled());
}

// A wider window gives the top bar more room, not a stretched picture: the picture keeps its
// pixels, and the bar beyond it takes the colour of its right edge.
TEST_F(ConsoleWindowTest, TheTopPictureKeepsItsSizeWhenTheWindowIsWidened) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    const QImage picture = window().picTopBar->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    // The window is made 500 pixels wider than the picture; the assertion allows 100 of them for
    // the frame and margins.
    window().resize(picture.width() + 500, window().height());
    QTest::qWait(50);
    ASSERT_GE(window().picTopBar->width(), picture.width() + 400);
    const QImage bar = window().picTopBar->grab().toImage();
    // A row through the middle of the picture.
    const int y = picture.height() / 2;
    // The left edge, the middle and the right edge of the picture must keep their pixels, with no
    // stretching.
    for (int x : {0, picture.width() / 2, picture.width() - 1})
        EXPECT_EQ(bar.pixelColor(x, y), picture.pixelColor(x, y)) << x;
    // A column 300 pixels past the picture takes the colour of the picture's last column in the
    // same row.
    EXPECT_EQ(bar.pixelColor(picture.width() + 300, y), picture.pixelColor(picture.width() - 1, y));
}

}  // namespace
}  // namespace console_test
