// The console's start in each mode, as an administrator or not: what the window shows and the
// exact calls it makes; a start the library refuses opens no window.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include "tests/console/console_window_fixture.h"

namespace console_test {
namespace {

constexpr char kLoad[] = "<LoadSettings>";

// The calls with each run of LoadSettings (from the proxy frame's first read in the clearing to
// IsDefaultSettings) folded into one line and the window handle written as W.
std::vector<std::string> Outline(const std::vector<std::string>& calls) {
    static const QRegularExpression kHandle(QStringLiteral("^RunManagementConsole\\(\\d+, "));
    std::vector<std::string> outline;
    bool in_load = false;
    for (const std::string& call : calls) {
        if (in_load) {
            in_load = call != "IsDefaultSettings()";
            continue;
        }
        if (call == "GetUseProxy()") {
            in_load = true;
            outline.push_back(kLoad);
            continue;
        }
        outline.push_back(QString::fromStdString(call)
                              .replace(kHandle, QStringLiteral("RunManagementConsole(W, "))
                              .toStdString());
    }
    return outline;
}

const std::vector<std::string> kPolicy{
    "IsTabEnabledA(\"General\")", "IsTabEnabledA(\"Responders\")",   "IsTabEnabledA(\"Trust\")",
    "IsTabEnabledA(\"Timing\")",  "IsTabEnabledA(\"Notification\")", "IsTabEnabledA(\"Logging\")",
    "IsTabEnabledA(\"CRLCache\")"};
const std::vector<std::string> kVersions{"IsDebugBuild()", "GetVersionNumber(NULL)",
                                         "GetBuildNumber(NULL)", "GetVBBrandedName(NULL)"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct StartCase {
    const char* name;
    const char* fixture;
    const char* command_line;
    const char* title;
    std::vector<std::string> entries;
    bool list_shown;
    const char* user_name;  // lblUserName's text when it is shown
    bool notification_tab;
    bool crl_cache_tab;
    std::vector<std::string> calls;
};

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
    for (int i = 0; i < list->count(); ++i)
        entries.push_back(list->itemText(i).toStdString());
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->isVisible(), c.list_shown);
    EXPECT_EQ(window().lblUserName->isVisible(), c.user_name != nullptr);
    if (c.user_name != nullptr) {
        EXPECT_EQ(window().lblUserName->text().toStdString(), c.user_name);
    }
    // The server edition names its one scope without a list.
    EXPECT_EQ(window().lblUser->isVisible(),
              c.user_name == nullptr || std::string(c.user_name) != "Dravewell Settings");
    EXPECT_EQ(window().tbMain->isTabVisible(console::kTabNotification), c.notification_tab);
    EXPECT_EQ(window().tbMain->isTabVisible(console::kTabCRLCache), c.crl_cache_tab);
    for (int tab : {0, 1, 2, 3, 5, 7})
        EXPECT_TRUE(window().tbMain->isTabVisible(tab)) << tab;
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabGeneral);
    EXPECT_FALSE(window().btnApply->isEnabled());
    EXPECT_FALSE(window().btnExport->isVisible());
    EXPECT_EQ(Outline(Calls()), c.calls);
    // The window the library was given is this one.
    const std::string run = "RunManagementConsole(" + std::to_string(window().winId()) + ", ";
    const auto calls = Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [&run](const std::string& call) { return call.rfind(run, 0) == 0; }),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConsoleStart,
    testing::Values(
        StartCase{"FullAdministrator",
                  "result IsAdmin 1\n",
                  "",
                  "Tallowmere Stellwick",
                  {kAccount, "Default", "System User"},
                  true,
                  nullptr,
                  true,
                  true,
                  Join({{"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()",
                         "RunManagementConsole(W, \"\")", "IsAdmin()", "LoadCurrentUser()", kLoad},
                        kPolicy,
                        kVersions})},
        StartCase{"FullForAUserIsTheDesktopMode",
                  "",
                  "",
                  "Tallowmere Desktop Stellwick",
                  {kAccount},
                  false,
                  kAccount,
                  true,
                  false,
                  Join({{"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()",
                         "RunManagementConsole(W, \"\")", "IsAdmin()", "LoadCurrentUser()", kLoad},
                        kPolicy,
                        {"IsAdmin()"},
                        kVersions})},
        StartCase{"DesktopAdministrator",
                  "result IsAdmin 1\n",
                  "-x /Desktop",
                  "Tallowmere Desktop Stellwick",
                  {kAccount, "Default"},
                  true,
                  nullptr,
                  true,
                  false,
                  Join({{"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()",
                         "RunManagementConsole(W, \"-x /Desktop\")", "LoadCurrentUser()", kLoad},
                        kPolicy,
                        {"IsAdmin()"},
                        kVersions})},
        StartCase{"ServerAdministrator",
                  "result IsAdmin 1\n",
                  "/drave",
                  "Tallowmere Dravewell",
                  {"System User"},
                  false,
                  "Dravewell Settings",
                  false,
                  true,
                  Join({{"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()",
                         "RunManagementConsole(W, \"/drave\")", "IsDebugBuild()", "IsAdmin()",
                         "LoadSystemUser()", kLoad},
                        kPolicy,
                        kVersions})},
        StartCase{"LibraryForcesTheDesktopBeforeTheCommandLine",
                  "result IsOnlyDesktop 1\nresult IsOnlyServer 1\n",
                  "/DRAVE",
                  "Tallowmere Desktop Stellwick",
                  {kAccount},
                  false,
                  kAccount,
                  true,
                  false,
                  Join({{"IsAdmin()", "IsOnlyDesktop()", "RunManagementConsole(W, \"/DRAVE\")",
                         "LoadCurrentUser()", kLoad},
                        kPolicy,
                        {"IsAdmin()"},
                        kVersions})},
        StartCase{"ServerForAUserOfADebugBuild",
                  "result IsOnlyServer 1\nresult IsDebugBuild 1\n",
                  "",
                  "Tallowmere Stellwick (Debug)",
                  {"System User"},
                  false,
                  "Dravewell Settings",
                  false,
                  true,
                  Join({{"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()",
                         "RunManagementConsole(W, \"\")", "IsDebugBuild()", "IsAdmin()",
                         "LoadSystemUser()", kLoad},
                        kPolicy,
                        kVersions})}),
    [](const testing::TestParamInfo<StartCase>& param_info) { return param_info.param.name; });

TEST_F(ConsoleWindowTest, FullModeLeavesHelpToTheEditionsAlone) {
    Fixture("result IsAdmin 1\n");
    ASSERT_TRUE(Start());
    EXPECT_FALSE(window().btnHelp->isEnabled());
    EXPECT_TRUE(window().btnUseDefaults->isVisible());
}

struct RefusedCase {
    const char* name;
    const char* fixture;
    std::vector<std::string> calls;
    const char* box;  // the text of the one box shown, if any
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedStart : public ConsoleWindowTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStart, OpensNoWindowAndStillClosesTheConsole) {
    Fixture(GetParam().fixture);
    stwtest::BoxWatcher boxes;
    EXPECT_FALSE(Start());
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(Outline(Calls()), GetParam().calls);
    if (GetParam().box == nullptr) {
        EXPECT_TRUE(boxes.boxes().empty());
    } else {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), GetParam().box);
    }
}

const std::vector<std::string> kRefusedRun{"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()",
                                           "RunManagementConsole(W, \"\")",
                                           "CloseManagementConsole()"};

INSTANTIATE_TEST_SUITE_P(
    Starts, RefusedStart,
    testing::Values(
        RefusedCase{"RunGivesMinusOne", "result RunManagementConsole -1\n", kRefusedRun, nullptr},
        RefusedCase{"RunGivesZero", "result RunManagementConsole 0\n", kRefusedRun, nullptr},
        RefusedCase{"RunGivesTwo", "result RunManagementConsole 2\n", kRefusedRun, nullptr},
        RefusedCase{
            "ServerWithoutAdministrator",
            "result IsOnlyServer 1\n",
            {"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()", "RunManagementConsole(W, \"\")",
             "IsDebugBuild()", "IsAdmin()", "CloseManagementConsole()"},
            "The DravE Management Console requires Administrator privileges to run."},
        // The first scope cannot be loaded: there is nothing to edit, and saving would store
        // whatever the library happened to hold.
        RefusedCase{
            "FirstScopeCannotBeLoaded",
            "result LoadCurrentUser 0\n",
            {"IsAdmin()", "IsOnlyDesktop()", "IsOnlyServer()", "RunManagementConsole(W, \"\")",
             "IsAdmin()", "LoadCurrentUser()", "IsAdmin()", "CloseManagementConsole()"},
            "The settings of \"tester\" could not be loaded."}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return param_info.param.name; });

TEST_F(ConsoleWindowTest, VersionsAndTheExportButtonFollowTheLibrary) {
    stwtest::WriteFileBytes(folder_ / "Stellwick Settings.ms_", "template");
    Fixture(
        "result IsAdmin 1\ntext GetVersionNumber 2.1\ntext GetBuildNumber 44\n"
        "text GetVBBrandedName Tallowmere Stellwick\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(window().findChild<QLabel*>("lblVersion")->text(), "Version 2.1");
    EXPECT_EQ(window().findChild<QLabel*>("lblFullVersion")->text(), "Version 2.1 build 44");
    EXPECT_EQ(window().findChild<QLabel*>("lblBrandedName")->text(), "Tallowmere Stellwick");
    // Offered to an administrator with the template at hand, for the machine's scopes only.
    EXPECT_TRUE(window().btnExport->isVisible());
    EXPECT_FALSE(window().btnExport->isEnabled());
    window().cmbUser->setCurrentIndex(1);
    EXPECT_TRUE(window().btnExport->isEnabled());
    window().cmbUser->setCurrentIndex(2);
    EXPECT_TRUE(window().btnExport->isEnabled());
    window().cmbUser->setCurrentIndex(0);
    EXPECT_FALSE(window().btnExport->isEnabled());
}

TEST_F(ConsoleWindowTest, MissingVersionsShowTheirPlaceholders) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(window().findChild<QLabel*>("lblVersion")->text(), "Version XXX");
    EXPECT_EQ(window().findChild<QLabel*>("lblFullVersion")->text(), "Version XXX build XX");
    EXPECT_TRUE(window().findChild<QLabel*>("lblBrandedName")->text().isEmpty());
}

}  // namespace
}  // namespace console_test
