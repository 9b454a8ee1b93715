// The frame around the tabs: the responder time-out field, the scope list with its prompt, OK,
// Cancel and "Use Default Settings", the tab policy and the system user's notification tab.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "console/tab_policy.h"
#include "tests/console/console_window_fixture.h"

namespace console_test {
namespace {

constexpr char kTimeoutMessage[] =
    "Responder Timeout has to be a numeric value between 500 and 5184000.";

struct TimeoutCase {
    const char* name;
    const char* typed;
    const char* shown;
    bool refused;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.name;
}

class ResponderTimeout : public ConsoleWindowTest,
                         public testing::WithParamInterface<TimeoutCase> {};

// Leaving the field checks it: a number is rounded; anything else is refused with the box, and
// the stored value comes back, whether the text was no number or a number out of range.
TEST_P(ResponderTimeout, IsCheckedWhenTheFieldIsLeft) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    QLineEdit* field = Find<QLineEdit>("txtTimeout");
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromLatin1(GetParam().typed));
    stwtest::BoxWatcher boxes;
    const size_t mark = Mark();
    // Another tab takes the focus from the field.
    window().tbMain->setCurrentIndex(console::kTabLogging);
    QTest::qWait(20);
    EXPECT_EQ(field->text().toStdString(), GetParam().shown);
    if (GetParam().refused) {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].caption, "Invalid Entry");
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), kTimeoutMessage);
        EXPECT_EQ(window().tbMain->currentIndex(), console::kTabGeneral);
        EXPECT_EQ(CallsSince(mark), std::vector<std::string>{"GetSocketTimeout()"});
        // The field has the window's focus again (its keyboard once the window is active).
        EXPECT_EQ(window().focusWidget(), field);
    } else {
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_TRUE(CallsSince(mark).empty());
        EXPECT_EQ(window().tbMain->currentIndex(), console::kTabLogging);
    }
}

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
                             return param_info.param.name;
                         });

// Enter on a field reaches Apply without leaving it: Apply checks again before it writes.
TEST_F(ConsoleWindowTest, ApplyRefusesAnOutOfRangeTimeoutAndWritesNothing) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    Find<QLineEdit>("txtTimeout")->setText("99");
    window().tbMain->setCurrentIndex(console::kTabTrust);
    stwtest::BoxWatcher boxes;
    const size_t mark = Mark();
    QMetaObject::invokeMethod(window().btnApply, "click");
    EXPECT_EQ(CallsSince(mark), std::vector<std::string>{"GetSocketTimeout()"});
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(), kTimeoutMessage);
    EXPECT_EQ(Find<QLineEdit>("txtTimeout")->text(), "30000");
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabGeneral);

    // With the stored value back the same Apply goes through.
    QMetaObject::invokeMethod(window().btnApply, "click");
    const auto applied = CallsSince(mark);
    EXPECT_NE(std::find(applied.begin(), applied.end(), "SetSocketTimeout(30000)"), applied.end());
    EXPECT_EQ(applied.back(), "SaveCurrentUser()");
}

TEST_F(ConsoleWindowTest, EveryRefusedCheckStopsApplyBeforeItsFirstWrite) {
    struct Refusal {
        const char* field;
        const char* text;
        console::TabIndex tab;
        const char* message;
    };
    const Refusal refusals[] = {
        {"txtMaxCache", "-1", console::kTabTiming,
         "Response Cache Time has to be a numeric value between 0 and 5184000."},
        {"txtMaxResponseSkew", "5184001", console::kTabTiming,
         "Response Buffer Time has to be a numeric value between 0 and 5184000."},
        {"txtMaxLogSize", "-5", console::kTabLogging, "Max Log Size cannot be a negative number"},
        {"txtMaxLogSize", "lots", console::kTabLogging, "Max Log Size has to be a numeric value"},
    };
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    for (const Refusal& refusal : refusals) {
        Find<QLineEdit>(refusal.field)->setText(QString::fromLatin1(refusal.text));
        window().tbMain->setCurrentIndex(console::kTabAbout);
        stwtest::BoxWatcher boxes;
        const size_t mark = Mark();
        QMetaObject::invokeMethod(window().btnApply, "click");
        for (const std::string& call : CallsSince(mark))
            EXPECT_EQ(call.rfind("Get", 0), 0u) << refusal.field << ": " << call;
        ASSERT_EQ(boxes.boxes().size(), 1u) << refusal.field;
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), refusal.message);
        EXPECT_EQ(window().tbMain->currentIndex(), refusal.tab);
        EXPECT_TRUE(window().btnApply->isEnabled());
    }
}

TEST_F(ConsoleWindowTest, TheTabPolicyDisablesARefusedTabAfterEveryLoad) {
    Fixture(std::string(kPlainScope) + "tab Logging 0\n");
    ASSERT_TRUE(Start());
    const auto policy = console::TabPolicy();
    const auto logging = std::find_if(policy.begin(), policy.end(), [](const auto& row) {
        return std::string(row.tab) == "Logging";
    });
    ASSERT_NE(logging, policy.end());
    for (int entry : {1, 2, 0}) {
        window().cmbUser->setCurrentIndex(entry);
        for (const char* name : logging->controls)
            EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name << " in entry " << entry;
        EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isEnabled());
        EXPECT_TRUE(Find<QCheckBox>("cbCache")->isEnabled());
    }
}

TEST_F(ConsoleWindowTest, TheSystemUserHasNoPopupNotifications) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabNotification);
    const char* const parts[] = {"cbNotifySelfSigned", "cbNotifyGood",  "cbNotifyRevoked",
                                 "cbNotifyInvalid",    "cbNotifyError", "Frame14"};
    for (auto [entry, shown] :
         {std::pair{2, false}, std::pair{1, true}, std::pair{2, false}, std::pair{0, true}}) {
        window().cmbUser->setCurrentIndex(entry);
        window().tbMain->setCurrentIndex(console::kTabNotification);
        for (const char* part : parts)
            EXPECT_EQ(Find<QWidget>(part)->isVisible(), shown) << part << " in entry " << entry;
        EXPECT_EQ(Find<QLabel>("Label16")->text(),
                  shown ? "Notify me with a popup window when I receive the following responses:"
                        : "Popup notifications are not available for this user");
        EXPECT_EQ(window().btnUseDefaults->isVisible(), entry == 0);
    }
}

TEST_F(ConsoleWindowTest, SwitchingFromUnsavedChangesAsksFirst) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    stwtest::BoxWatcher boxes([&answer](const stwtest::SeenBox&) { return answer; });

    // No changes: no question.
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(boxes.boxes().empty());
    window().cmbUser->setCurrentIndex(0);

    // Cancel: the list goes back and nothing is loaded.
    ClickOn(console::kTabGeneral, "cbNonce");
    size_t mark = Mark();
    window().cmbUser->setCurrentIndex(2);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Save Changes");
    EXPECT_EQ(boxes.boxes()[0].text,
              "Switching users will cause you to lose your changes.\r\nWould you like to save "
              "your changes before switching users?");
    EXPECT_TRUE(CallsSince(mark).empty());
    EXPECT_EQ(window().cmbUser->currentIndex(), 0);
    EXPECT_EQ(window().currentScope(), console::Scope::kCurrentUser);
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isChecked());

    // No: the other scope is loaded and the changes are gone.
    answer = QMessageBox::No;
    window().cmbUser->setCurrentIndex(2);
    auto calls = CallsSince(mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "LoadSystemUser()");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("Save", 0) == 0; }),
              0);
    EXPECT_FALSE(Find<QCheckBox>("cbNonce")->isChecked());
    EXPECT_FALSE(window().btnApply->isEnabled());

    // Yes: saved in the scope being left, then switched.
    answer = QMessageBox::Yes;
    ClickOn(console::kTabGeneral, "cbNonce");
    mark = Mark();
    window().cmbUser->setCurrentIndex(1);
    calls = CallsSince(mark);
    const auto saved = std::find(calls.begin(), calls.end(), "SaveSystemUser()");
    ASSERT_NE(saved, calls.end());
    EXPECT_EQ(*(saved + 1), "LoadDefault()");
    EXPECT_NE(std::find(calls.begin(), saved, "SetNonceEnabled(-1)"), saved);
    EXPECT_EQ(window().currentScope(), console::Scope::kDefault);
}

TEST_F(ConsoleWindowTest, OkSavesWhenChangedAndCancelNeverSaves) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    Click("btnSave");
    EXPECT_FALSE(window().isVisible());
    auto calls = Calls();
    EXPECT_EQ(calls.back(), "CloseManagementConsole()");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("Save", 0) == 0; }),
              0);

    ASSERT_TRUE(Start());
    ClickOn(console::kTabGeneral, "cbNonce");
    size_t mark = Mark();
    Click("btnSave");
    calls = CallsSince(mark);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "SaveCurrentUser()");
    EXPECT_EQ(calls.back(), "CloseManagementConsole()");
    EXPECT_FALSE(window().isVisible());

    ASSERT_TRUE(Start());
    ClickOn(console::kTabGeneral, "cbNonce");
    mark = Mark();
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(CallsSince(mark), std::vector<std::string>{"CloseManagementConsole()"});
    EXPECT_FALSE(window().isVisible());
}

TEST_F(ConsoleWindowTest, OkStaysOpenWhenTheSaveFails) {
    Fixture(std::string(kPlainScope) + "result SaveCurrentUser 0\n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes;
    ClickOn(console::kTabGeneral, "cbNonce");
    const size_t mark = Mark();
    Click("btnSave");
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().btnApply->isEnabled());
    EXPECT_EQ(CallsSince(mark).back(), "SaveCurrentUser()");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "An error was encountered saving the settings.");
}

TEST_F(ConsoleWindowTest, UseDefaultSettingsResetsAndReloadsTheUser) {
    Fixture(std::string(kPlainScope) + "result IsDefaultSettings 1\n");
    ASSERT_TRUE(Start());
    EXPECT_FALSE(window().btnUseDefaults->isEnabled());
    Fixture(kPlainScope);
    window().cmbUser->setCurrentIndex(1);
    window().cmbUser->setCurrentIndex(0);
    EXPECT_TRUE(window().btnUseDefaults->isEnabled());

    QMessageBox::StandardButton answer = QMessageBox::No;
    stwtest::BoxWatcher boxes([&answer](const stwtest::SeenBox&) { return answer; });
    size_t mark = Mark();
    Click("btnUseDefaults");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Revert to Default Settings");
    EXPECT_EQ(boxes.boxes()[0].text,
              "Reverting to the default settings will undo any changes\r\nthat you have made to "
              "your personal settings.\r\n\r\nWould you like to revert to the default settings?");
    EXPECT_TRUE(CallsSince(mark).empty());

    answer = QMessageBox::Yes;
    Click("btnUseDefaults");
    const auto calls = CallsSince(mark);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "ResetCurrentUserToDefaults()");
    EXPECT_EQ(calls[1], "LoadCurrentUser()");
    EXPECT_EQ(calls[2], "GetUseProxy()");
    EXPECT_EQ(calls.back(), "IsDefaultSettings()");
}

}  // namespace
}  // namespace console_test
