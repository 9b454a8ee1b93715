// The console's start in each mode, as an administrator or not: what the window shows and the
// scope the library holds; a start the library refuses opens no window.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "tests/console/console_window_fixture.h"

namespace console_test {
namespace {

// One start mode: the double's fixture lines and the command line, followed by what the window and
// the library should show afterwards.
struct StartCase {
    const char* name;
    const char* fixture;
    const char* command_line;
    const char* title;
    // The texts of cmbUser in order. The first one is current after the start.
    std::vector<std::string> entries;
    // Whether cmbUser is visible.
    bool list_shown;
    const char* user_name;  // lblUserName's text when it is shown
    // Whether the Notification tab is visible; crl_cache_tab does the same for the CRL Cache tab.
    bool notification_tab;
    bool crl_cache_tab;
    const char* scope;  // the scope loaded
    // Whether the start asks the library IsOnlyServer.
    bool asks_server_only;
};

// Lets gtest print a case by its name alone.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsoleStart : public ConsoleWindowTest, public testing::WithParamInterface<StartCase> {};

TEST_P(ConsoleStart, ShowsTheModesWindowAfterTheseCalls) {
    const StartCase& c = GetParam();
    Fixture(c.fixture);
    ASSERT_TRUE(Start(c.command_line));
    EXPECT_EQ(window().windowTitle().toStdString(), c.title);
    QComboBox* list = window().cmbUser;
    std::vector<std::string> entries;
    // Collects every entry so that the order and count are compared at once.
    for (int i = 0; i < list->count(); ++i)
        entries.push_back(list->itemText(i).toStdString());
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->isVisible(), c.list_shown);
    // In every case below, lblUserName is shown exactly when cmbUser is hidden.
    EXPECT_EQ(window().lblUserName->isVisible(), c.user_name != nullptr);
    if (c.user_name != nullptr) {
        EXPECT_EQ(window().lblUserName->text().toStdString(), c.user_name);
    }
    // The server edition names its one scope without a list.
    EXPECT_EQ(window().lblUser->isVisible(),
              c.user_name == nullptr || std::string(c.user_name) != "Dravewell Settings");
    EXPECT_EQ(window().tbMain->isTabVisible(console::kTabNotification), c.notification_tab);
    EXPECT_EQ(window().tbMain->isTabVisible(console::kTabCRLCache), c.crl_cache_tab);
    // These tab indices are expected visible in every mode. Only the two tabs checked above vary.
    for (int tab : {0, 1, 2, 3, 5, 7})
        EXPECT_TRUE(window().tbMain->isTabVisible(tab)) << tab;
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabGeneral);
    EXPECT_FALSE(window().btnApply->isEnabled());
    // No case here writes the export template, so the export button stays hidden.
    EXPECT_FALSE(window().btnExport->isVisible());
    EXPECT_EQ(Library().held, c.scope);
    // The window the library was given is this one, with the command line as it came.
    EXPECT_EQ(CallsTo("RunManagementConsole"),
              std::vector<std::string>{std::to_string(window().winId()) + ", \"" + c.command_line +
                                       "\""});
    // A library that forces the desktop edition is not asked about the server's.
    EXPECT_EQ(CallsTo("IsOnlyServer").empty(), !c.asks_server_only);
    // A start that succeeds leaves the library's console open.
    EXPECT_TRUE(CallsTo("CloseManagementConsole").empty());
    // lblRootScope appears only when no user account is given, as in the root test below.
    EXPECT_FALSE(window().lblRootScope->isVisible());
}

// Without IsAdmin, a plain start becomes the desktop edition, listing only the user, who is named
// in a label instead of a list. In the desktop administrator case, /Desktop after other text is
// still found, and System User is dropped. In the LibraryForces case, IsOnlyDesktop wins over both
// IsOnlyServer and /DRAVE. With IsDebugBuild, a server library starts for a non-administrator, and
// its title carries (Debug).
INSTANTIATE_TEST_SUITE_P(
    Modes, ConsoleStart,
    testing::Values(StartCase{"FullAdministrator",
                              "result IsAdmin 1\n",
                              "",
                              "Tallowmere Stellwick",
                              {kAccount, "Default", "System User"},
                              true,
                              nullptr,
                              true,
                              true,
                              "CurrentUser",
                              true},
                    StartCase{"FullForAUserIsTheDesktopMode",
                              "",
                              "",
                              "Tallowmere Desktop Stellwick",
                              {kAccount},
                              false,
                              kAccount,
                              true,
                              false,
                              "CurrentUser",
                              true},
                    StartCase{"DesktopAdministrator",
                              "result IsAdmin 1\n",
                              "-x /Desktop",
                              "Tallowmere Desktop Stellwick",
                              {kAccount, "Default"},
                              true,
                              nullptr,
                              true,
                              false,
                              "CurrentUser",
                              true},
                    StartCase{"ServerAdministrator",
                              "result IsAdmin 1\n",
                              "/drave",
                              "Tallowmere Dravewell",
                              {"System User"},
                              false,
                              "Dravewell Settings",
                              false,
                              true,
                              "SystemUser",
                              true},
                    StartCase{"LibraryForcesTheDesktopBeforeTheCommandLine",
                              "result IsOnlyDesktop 1\nresult IsOnlyServer 1\n",
                              "/DRAVE",
                              "Tallowmere Desktop Stellwick",
                              {kAccount},
                              false,
                              kAccount,
                              true,
                              false,
                              "CurrentUser",
                              false},
                    StartCase{"ServerForAUserOfADebugBuild",
                              "result IsOnlyServer 1\nresult IsDebugBuild 1\n",
                              "",
                              "Tallowmere Stellwick (Debug)",
                              {"System User"},
                              false,
                              "Dravewell Settings",
                              false,
                              true,
                              "SystemUser",
                              true}),
    [](const testing::TestParamInfo<StartCase>& param_info) { return param_info.param.name; });

// In full mode Help is disabled, while Use Defaults is shown to the administrator.
TEST_F(ConsoleWindowTest, FullModeLeavesHelpToTheEditionsAlone) {
    Fixture("result IsAdmin 1\n");
    ASSERT_TRUE(Start());
    EXPECT_FALSE(window().btnHelp->isEnabled());
    EXPECT_TRUE(window().btnUseDefaults->isVisible());
}

// A start the console refuses: the double's fixture and the text of the single box expected, or
// null for none.
struct RefusedCase {
    const char* name;
    const char* fixture;
    const char* box;  // the text of the one box shown, if any
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedStart : public ConsoleWindowTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStart, OpensNoWindowAndStillClosesTheConsole) {
    Fixture(GetParam().fixture);
    stwtest::BoxWatcher boxes;
    // Start reports failure and the window never appears.
    EXPECT_FALSE(Start());
    EXPECT_FALSE(window().isVisible());
    // No scope is held, so nothing was loaded for editing.
    EXPECT_EQ(Library().held, std::nullopt);
    // Even a refused start closes the library's console, and does so exactly once.
    EXPECT_EQ(CallsTo("CloseManagementConsole").size(), 1u);
    if (GetParam().box == nullptr) {
        EXPECT_TRUE(boxes.boxes().empty());
    } else {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), GetParam().box);
    }
}

// Each of these RunManagementConsole results is refused without a box. A server library without
// IsAdmin is refused with a box naming the privilege.
INSTANTIATE_TEST_SUITE_P(
    Starts, RefusedStart,
    testing::Values(RefusedCase{"RunGivesMinusOne", "result RunManagementConsole -1\n", nullptr},
                    RefusedCase{"RunGivesZero", "result RunManagementConsole 0\n", nullptr},
                    RefusedCase{"RunGivesTwo", "result RunManagementConsole 2\n", nullptr},
                    RefusedCase{
                        "ServerWithoutAdministrator", "result IsOnlyServer 1\n",
                        "The DravE Management Console requires Administrator privileges to run."},
                    // No scope can be loaded: there is nothing to edit, and saving would store
                    // whatever the library happened to hold.
                    RefusedCase{"FirstScopeCannotBeLoaded", "result LoadCurrentUser 0\n",
                                "The settings of \"tester\" could not be loaded."}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return param_info.param.name; });

// An administrator whose own settings cannot be read still reaches the machine's: the window
// says why and opens on the next scope.
TEST_F(ConsoleWindowTest, AScopeThatCannotBeLoadedGivesWayToTheNext) {
    // An administrator whose CurrentUser load fails. The library's GetLastLoadError text is
    // expected in the box.
    Fixture(std::string(kPlainScope) +
            "result LoadCurrentUser 0\ntext GetLastLoadError The settings hive /h/registry.hive is "
            "damaged.\n");
    stwtest::BoxWatcher boxes;
    ASSERT_TRUE(Start());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // The console's sentence comes first, followed by a blank line made of two \r\n pairs and then
    // the library's reason.
    EXPECT_EQ(boxes.boxes()[0].text,
              "The settings of \"tester\" could not be loaded.\r\n\r\nThe settings hive "
              "/h/registry.hive is damaged.");
    // The window moves on to Default, the next entry, and the library holds that scope.
    EXPECT_EQ(window().currentScope(), console::Scope::kDefault);
    EXPECT_EQ(window().cmbUser->currentText(), "Default");
    EXPECT_EQ(Library().held, "Default");
}

// Root that no user started has no settings of its own to edit: no entry for it, and the window
// says whose settings root's checks use.
TEST_F(ConsoleWindowTest, RootAloneEditsTheMachinesScopesAndIsToldWhichOneItUses) {
    Fixture(kPlainScope);
    // A null account starts the console as root with no user behind it.
    ASSERT_TRUE(Start("", std::nullopt));
    QStringList entries;
    for (int i = 0; i < window().cmbUser->count(); ++i)
        entries << window().cmbUser->itemText(i);
    EXPECT_EQ(entries, (QStringList{"Default", "System User"}));
    EXPECT_EQ(Library().held, "Default");
    // With no user entry, the library is never asked to load CurrentUser.
    EXPECT_TRUE(CallsTo("LoadCurrentUser").empty());
    EXPECT_TRUE(window().lblRootScope->isVisible());
    EXPECT_EQ(window().lblRootScope->text(),
              "Checks made as root use the \"System User\" settings.");
    // Use Defaults is hidden when root runs the console.
    EXPECT_FALSE(window().btnUseDefaults->isVisible());

    // A second start in the same test, now in desktop mode, keeps only Default, as the desktop
    // administrator's list above drops System User.
    ASSERT_TRUE(Start("/DESKTOP", std::nullopt));
    EXPECT_EQ(window().cmbUser->count(), 1);
    EXPECT_EQ(window().cmbUser->itemText(0), "Default");
    EXPECT_TRUE(window().lblRootScope->isVisible());
}

TEST_F(ConsoleWindowTest, VersionsAndTheExportButtonFollowTheLibrary) {
    // Writing the template into folder_ is what makes export available to the administrator.
    stwtest::WriteFileBytes(folder_ / "Stellwick Settings.ms_", "template");
    Fixture(
        "result IsAdmin 1\ntext GetVersionNumber 2.1\ntext GetBuildNumber 44\n"
        "text GetVBBrandedName Tallowmere Stellwick\n");
    ASSERT_TRUE(Start());
    // The library's version and build texts are each wrapped in fixed wording.
    EXPECT_EQ(window().findChild<QLabel*>("lblVersion")->text(), "Version 2.1");
    EXPECT_EQ(window().findChild<QLabel*>("lblFullVersion")->text(), "Version 2.1 build 44");
    EXPECT_EQ(window().findChild<QLabel*>("lblBrandedName")->text(), "Tallowmere Stellwick");
    // Offered to an administrator with the template at hand, for the machine's scopes only.
    EXPECT_TRUE(window().btnExport->isVisible());
    // Export is off on entry 0, the user's own scope, and on for Default and System User.
    EXPECT_FALSE(window().btnExport->isEnabled());
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(window().btnExport->isEnabled());
    window().cmbUser->setCurrentIndex(2);
    EXPECT_TRUE(window().btnExport->isEnabled());
    window().cmbUser->setCurrentIndex(0);
    EXPECT_FALSE(window().btnExport->isEnabled());
}

// With no fixture, the library gives no version texts, so the labels show placeholders and the
// branded name is empty.
TEST_F(ConsoleWindowTest, MissingVersionsShowTheirPlaceholders) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(window().findChild<QLabel*>("lblVersion")->text(), "Version XXX");
    EXPECT_EQ(window().findChild<QLabel*>("lblFullVersion")->text(), "Version XXX build XX");
    EXPECT_TRUE(window().findChild<QLabel*>("lblBrandedName")->text().isEmpty());
}

}  // namespace
}  // namespace console_test
