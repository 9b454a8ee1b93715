// The monitor's windows offscreen, driven through their widgets: the history, the popup, the
// tray menu, log and console launching, Enable/Disable System, the ping's state and the restart,
// with the real service of a private root where one is needed.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "common/helpers/registry_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "monitor/color_label.h"
#include "monitor/message_ids.h"
#include "monitor/monitor_app.h"
#include "monitor/monitor_channel.h"
#include "monitor/monitor_icons.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"
#include "platform/services/fallback_service_control.h"
#include "platform/text.h"
#include "tests/monitor/fake_tray.h"
#include "tests/monitor/manual_clock.h"
#include "tests/monitor/service_in_root.h"
#include "tests/support/box_watcher.h"
#include "tests/support/desktop_session.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::MonitorController;
using platform::registry::Root;

// Bound for each qWaitFor on work that happens asynchronously (boxes, written files, icon
// changes), so a test fails instead of hanging.
constexpr int kWaitMs = 15000;

// Builds a distinct notification whose time comes from its id (id 5 gives 1700000005); the details
// use CRLF breaks, which the history's detail pane is expected to show as plain newlines.
common::Notification Record(uint32_t id, uint32_t type, const std::u16string& name) {
    common::Notification record;
    record.id = id;
    record.type = type;
    record.time = 1700000000 + id;
    record.title = u"title";
    record.certificate_name = name;
    record.details = u"The certificate is revoked.\r\n\r\nResponse Details:\r\n" + name;
    return record;
}

// Names such as cert-7, which the tests compare with history rows and popup labels.
std::u16string Name(uint32_t id) {
    return platform::Utf8ToUtf16("cert-" + std::to_string(id));
}

void SetMachineValue(std::u16string_view subkey, std::u16string_view name, uint32_t value) {
    // Writes a DWORD under the machine's system key; the tests use it for the console switches
    // under ManagementConsole.
    ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath, subkey,
                                           name, value));
}

// The message boxes that show.
std::vector<QMessageBox*> OpenBoxes() {
    std::vector<QMessageBox*> open;
    // Scans every top-level widget instead of tracking boxes, so it also finds boxes the monitor
    // opens on its own, such as the restart offer; boxes that exist but are hidden are left out.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box != nullptr && box->isVisible())
            open.push_back(box);
    }
    return open;
}

// A program that writes its arguments and its working folder to `record`, one per line.
void WriteRecorder(const fs::path& program, const fs::path& record) {
    // The loop's output goes through > and pwd through >>, so each run replaces the previous
    // record: its arguments, then the working folder as the last line.
    stwtest::WriteFileBytes(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                         record.string() + "'\npwd >> '" + record.string() + "'\n");
    // Made executable, so it can be run directly or found on PATH.
    fs::permissions(program, fs::perms(0755));
}

class MonitorWindowTest : public testing::Test {
  protected:
    // The tests write machine registry values and install services; ServiceWindowTest checks
    // IsSkipped after this, so the check skips the test instead of failing it.
    void SetUp() override { STWK_REQUIRE_ROOT(); }

    void TearDown() override {
        // Only tests that called StartMonitor have an app to finish.
        if (app_)
            app_->Finish();
        app_.reset();
    }

    // The monitor as the program starts it, with a fake tray and the popup on a fake clock.
    void StartMonitor(monitor::MonitorTiming timing, monitor::RestartLimits limits = {}) {
        monitor::MonitorOptions options;
        // Keeps a raw pointer to the tray it hands over; the app owns the tray, so tray_ is only
        // valid while app_ lives.
        options.make_tray = [this] {
            auto tray = std::make_unique<stwtest::FakeTray>();
            tray_ = tray.get();
            return tray;
        };
        options.controller.timing = timing;
        options.controller.restart = limits;
        // Null in most tests; StartWithoutService sets it before calling here.
        options.controller.ping_clock = ping_clock_;
        // The popup reads its time from now_, so tests move it forward by changing now_ and
        // calling Tick.
        options.controller.popup_clock = [this] { return now_; };
        // Records the end instead of ending the test process.
        options.controller.on_end = [this](int) { ended_ = true; };
        app_ = std::make_unique<monitor::MonitorApp>(std::move(options));
        int code = 0;
        ASSERT_TRUE(app_->Start(&code)) << code;
    }

    MonitorController& controller() { return *app_->controller(); }
    monitor::HistoryDialog& history() { return controller().history(); }
    // The history's tree, found by its object name.
    QTreeWidget* list() { return history().findChild<QTreeWidget*>("1010"); }
    QAction* Item(int item) {
        // Menu actions are named by their item number, so Item(kItemExit) finds Exit.
        return controller().menu()->findChild<QAction*>(QString::number(item));
    }

    void Deliver(const common::NotificationQueue& records) {
        // Fills the app's inbox and tells the controller directly, so the test decides exactly
        // which records arrive and when, with no service involved.
        app_->inbox().Append(records);
        controller().NotificationsArrived();
    }

    // The console switches on, and no service: the ping thread's one look for it fails once
    // its clock has passed the look's pause, and the offer follows, then one failed ping; the
    // clock moves no further.
    void StartWithoutService() {
        // Both switches on; the menu test shows that the console switch and its General tab
        // together enable the system toggle.
        SetMachineValue(u"ManagementConsole", u"ConsoleEnabled", 1);
        SetMachineValue(u"ManagementConsole\\Tabs", u"General", 1);
        monitor::MonitorTiming timing;
        // A short timeout so that the ping thread gives up its look after one pause.
        timing.service_timeout = 1;
        ping_clock_ = std::make_shared<stwtest::ManualClock>();
        StartMonitor(timing);
        // Waits until the ping thread sleeps on the manual clock; an advance made before it sleeps
        // would not wake it.
        ASSERT_TRUE(ping_clock_->WaitForSleeps(1));
        ping_clock_->Advance(std::chrono::milliseconds(monitor::kServiceLookPauseMs));
    }

    // A console at the machine's install path that records how it was started; the record.
    fs::path InstallRecordingConsole() {
        // The recorder sits under the temp root, and the registry's install path points at its
        // folder, so the monitor launches it as stellcon.
        const fs::path install = root_ / "opt/stellwick";
        const fs::path record = root_ / "console.args";
        WriteRecorder(install / "stellcon", record);
        // EXPECT and not ASSERT, because the function returns a value.
        EXPECT_TRUE(common::WriteRegistryString(Root::LocalMachine, platform::kSystemKeyPath, u"",
                                                platform::kInstallPathValue,
                                                platform::Utf8ToUtf16(install.string())));
        return record;
    }

    // For tests with no service: the long timeout keeps the ping thread from declaring the service
    // gone during the test, so no restart offer appears.
    static monitor::MonitorTiming Quiet() {
        monitor::MonitorTiming timing;
        timing.service_timeout = 3600;  // no service here: the ping thread keeps looking
        return timing;
    }

    // Holds the scripts, records and install folder each test writes.
    stwtest::TempRoot root_;
    std::unique_ptr<monitor::MonitorApp> app_;
    stwtest::FakeTray* tray_ = nullptr;
    // The ping thread's clock, when the test moves it (else the steady clock).
    std::shared_ptr<stwtest::ManualClock> ping_clock_;
    // The popup clock; only the tests move it.
    int64_t now_ = 1000;
    // Set by on_end when the controller ends the monitor.
    bool ended_ = false;
};

TEST_F(MonitorWindowTest, BatchesFillTheHistoryNewestFirstAndThePopupStepsThroughThem) {
    StartMonitor(Quiet());
    common::NotificationQueue batch;
    for (uint32_t id = 1; id <= 25; ++id)
        batch.push_back(Record(id, id == 25 ? common::kNotifyRevoked : id % 4, Name(id)));
    batch[23].type = 7;  // a type the monitor does not know
    Deliver(batch);

    // Only 20 of the 25 are kept: rows run from cert-25 down to cert-6.
    ASSERT_EQ(list()->topLevelItemCount(), 20);
    for (int row = 0; row < 20; ++row)
        EXPECT_EQ(list()->topLevelItem(row)->text(1).toStdString(),
                  "cert-" + std::to_string(25 - row));
    monitor::NotificationPopup* popup = controller().popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->records().size(), 20u);
    // The popup gets 20 as well, id 6 at the front; it starts at that end, so back (1023) is off
    // and forward (1022) is on.
    EXPECT_EQ(popup->records().front().id, 6u);
    EXPECT_FALSE(popup->findChild<QPushButton*>("1023")->isEnabled());
    EXPECT_TRUE(popup->findChild<QPushButton*>("1022")->isEnabled());

    // A second batch stands first; ">" walks it, then the older records.
    Deliver({Record(30, common::kNotifyRevoked, u"Revoked One"), Record(31, 7, u"Odd One")});
    // Re-read on each call, because the popup changes the labels in place as it steps.
    const auto title = [&] { return popup->findChild<QLabel*>("1001")->text(); };
    const auto name = [&] { return popup->findChild<QLabel*>("1021")->text(); };
    EXPECT_EQ(title(), "Certificate Status is Revoked");
    EXPECT_EQ(name(), "Revoked One");
    QTest::mouseClick(popup->findChild<QPushButton*>("1022"), Qt::LeftButton);
    // An unknown type leaves the status part of the title empty.
    EXPECT_EQ(title(), "Certificate Status is ");
    EXPECT_EQ(name(), "Odd One");
    EXPECT_TRUE(popup->findChild<QPushButton*>("1023")->isEnabled());
    QTest::mouseClick(popup->findChild<QPushButton*>("1022"), Qt::LeftButton);
    EXPECT_EQ(name(), "cert-6");
    // The popup keeps both batches' records: 20 plus 2.
    EXPECT_EQ(popup->records().size(), 22u);
    // The history never holds more than 20: the two oldest fell off.
    EXPECT_EQ(list()->topLevelItemCount(), 20);
    EXPECT_EQ(list()->topLevelItem(0)->text(1), "Odd One");

    // A click on the popup opens the history at the record it shows, and stepping the popup
    // follows there while the history is shown.
    QTest::mouseClick(popup->findChild<QPushButton*>("1023"), Qt::LeftButton);
    // Back from cert-6 returns to Odd One, which the click below should open.
    ASSERT_EQ(name(), "Odd One");
    ASSERT_FALSE(history().isVisible());
    // The click goes to the popup widget itself at (100, 70), not to one of its buttons.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(100, 70));
    EXPECT_TRUE(history().isVisible());
    ASSERT_NE(list()->currentItem(), nullptr);
    EXPECT_EQ(list()->currentItem()->text(1), "Odd One");
    // The certificate line is put in front, and the record's CRLF pairs become single newlines.
    EXPECT_EQ(
        history().findChild<QPlainTextEdit*>("1016")->toPlainText().toStdString(),
        "Certificate: [Odd One]\n\nThe certificate is revoked.\n\nResponse Details:\nOdd One");
    // Back again while the history is open moves its selection along with the popup.
    QTest::mouseClick(popup->findChild<QPushButton*>("1023"), Qt::LeftButton);
    EXPECT_EQ(list()->currentItem()->text(1), "Revoked One");
    history().grab().save(QString::fromStdString(
        (stwtest::ScreenshotDir() / "monitor-history-offscreen.png").string()));
    popup->grab().save(QString::fromStdString(
        (stwtest::ScreenshotDir() / "monitor-popup-offscreen.png").string()));

    // The close box and "OK" hide the window; only Exit ends the monitor.
    history().close();
    EXPECT_FALSE(history().isVisible());
    // nullopt opens the history without choosing a record.
    controller().ShowHistory(std::nullopt);
    QTest::mouseClick(history().findChild<QPushButton*>("IDOK"), Qt::LeftButton);
    EXPECT_FALSE(history().isVisible());
    // Neither hiding ends the monitor, and its tray icon stays up.
    EXPECT_FALSE(ended_);
    EXPECT_TRUE(tray_->shown);
}

class PopupSpeedWindowTest : public MonitorWindowTest,
                             public testing::WithParamInterface<uint32_t> {};

// Any AlertSpeed a user may store opens and closes the popup, and the next batch gets a new one
// once the last has gone by shrinking.
TEST_P(PopupSpeedWindowTest, OpensHoldsWhileTheCursorRestsAndCloses) {
    {
        // Saved before the monitor starts, so the popup reads this speed and a duration of 2.
        settings::Settings settings;
        settings.SetAlertSpeed(GetParam());
        settings.SetAlertDuration(2);
        ASSERT_TRUE(settings.SaveToLocation(settings::CurrentUserSettingsLocation()));
    }
    StartMonitor(Quiet());
    Deliver({Record(1, common::kNotifyGood, u"first")});
    QPointer<monitor::NotificationPopup> popup = controller().popup();
    ASSERT_TRUE(popup);
    int ticks = 0;
    // Capped at 100 ticks, so a popup that never stops growing fails the test instead of hanging
    // it.
    while (popup->animation().phase() == monitor::PopupPhase::Growing && ++ticks < 100)
        popup->Tick();
    EXPECT_EQ(popup->height(), monitor::kPopupHeight);
    EXPECT_TRUE(popup->isVisible());

    // The cursor on the popup holds it past its duration.
    QCursor::setPos(popup->geometry().center());
    // The clock moves well past the duration, but the cursor resting on the popup keeps it
    // Holding.
    now_ += 10;
    popup->Tick();
    now_ += 10;
    popup->Tick();
    EXPECT_EQ(popup->animation().phase(), monitor::PopupPhase::Holding);
    QCursor::setPos(0, 0);
    // With the cursor moved away, a little more time lets the hold end.
    now_ += 3;
    // The QPointer goes null once the popup is deleted; a deleteLater only takes effect when
    // deferred-delete events are sent, so they are sent after each tick, and 200 ticks bound the
    // shrink.
    for (int i = 0; popup && i < 200; ++i) {
        popup->Tick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(popup) << "the popup never closed";
    EXPECT_EQ(controller().popup(), nullptr);

    // A batch after the old popup has gone gets a new popup, and an error record shows its own
    // title.
    Deliver({Record(2, common::kNotifyError, u"second")});
    ASSERT_NE(controller().popup(), nullptr);
    EXPECT_EQ(controller().popup()->findChild<QLabel*>("1001")->text(), "Error Determining Status");
}

// Each value is saved as the AlertSpeed for one run.
INSTANTIATE_TEST_SUITE_P(Speeds, PopupSpeedWindowTest, testing::Values(75u, 103u, 200u));

TEST_F(MonitorWindowTest, TheMenuFollowsTheSettingsAndTheConsoleSwitch) {
    {
        settings::Settings settings;
        settings.SetLoggingGood(2);  // event log only
        settings.SetLoggingDebug(3);
        ASSERT_TRUE(settings.SaveToLocation(settings::CurrentUserSettingsLocation()));
    }
    // The console is off at machine level while its General tab is on.
    SetMachineValue(u"ManagementConsole", u"ConsoleEnabled", 0);
    SetMachineValue(u"ManagementConsole\\Tabs", u"General", 1);
    const fs::path record = InstallRecordingConsole();
    StartMonitor(Quiet());
    stwtest::BoxWatcher boxes;

    // Menu states are read when UpdateMenuStates runs, so it is called before each check.
    controller().UpdateMenuStates();
    EXPECT_EQ(Item(monitor::kItemToggleSystem)->text(), "Disable System");
    // The system toggle stays off while the console is off.
    EXPECT_FALSE(Item(monitor::kItemToggleSystem)->isEnabled());
    // Good goes only to the event log, so it has no file to open and its item is off; the other
    // log items stay on.
    EXPECT_FALSE(Item(monitor::kItemLogGood)->isEnabled());
    EXPECT_TRUE(Item(monitor::kItemLogRevoked)->isEnabled());
    EXPECT_TRUE(Item(monitor::kItemLogUnknown)->isEnabled());
    EXPECT_TRUE(Item(monitor::kItemLogErrors)->isEnabled());
    EXPECT_TRUE(Item(monitor::kItemLogDebug)->isEnabled());

    // With the console off, a Feature Disabled box shows and nothing is launched.
    Item(monitor::kItemConsole)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 1; }, kWaitMs));
    EXPECT_EQ(boxes.boxes()[0].caption, "Feature Disabled");
    EXPECT_EQ(boxes.boxes()[0].text_id, monitor::msg::kFeatureDisabled);
    // Gives any launch time to write its record before the record's absence is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(record));

    // Each UpdateMenuStates reads both switches again: the console switch on enables the toggle,
    // and General off disables it again.
    SetMachineValue(u"ManagementConsole", u"ConsoleEnabled", 1);
    controller().UpdateMenuStates();
    EXPECT_TRUE(Item(monitor::kItemToggleSystem)->isEnabled());
    SetMachineValue(u"ManagementConsole\\Tabs", u"General", 0);
    controller().UpdateMenuStates();
    EXPECT_FALSE(Item(monitor::kItemToggleSystem)->isEnabled());

    // ConsoleEnabled is still 1, so the launch goes ahead even with General off.
    Item(monitor::kItemConsole)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, kWaitMs));
    // A short pause so the script has also written its pwd line.
    QTest::qWait(200);
    // The console gets /DESKTOP as its only argument and runs in its install folder.
    EXPECT_EQ(stwtest::ReadFileBytes(record),
              "/DESKTOP\n" + (root_ / "opt/stellwick").string() + "\n");
    // No new box: still only the Feature Disabled one.
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

// The package seeds the console's switches; a machine that records none lets the user switch
// the system and start the console, as the console's own library lets it start.
TEST_F(MonitorWindowTest, WithoutTheMachinesConsoleSwitchesTheConsoleStarts) {
    // No ManagementConsole values are written here, so their absence alone has to allow the toggle
    // and the launch.
    const fs::path record = InstallRecordingConsole();
    StartMonitor(Quiet());
    stwtest::BoxWatcher boxes;

    controller().UpdateMenuStates();
    EXPECT_TRUE(Item(monitor::kItemToggleSystem)->isEnabled());
    Item(monitor::kItemConsole)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, kWaitMs));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MonitorWindowTest, LogItemsOpenTheClassFileOrSayWhyNot) {
    const fs::path bin = root_ / "bin";
    const fs::path record = root_ / "xdg-open.args";
    WriteRecorder(bin / "xdg-open", record);
    // The recorder's folder goes first on PATH, so its xdg-open is found before any other.
    const std::string path = bin.string() + ":" + getenv("PATH");
    // The monitor runs in this process, so it sees the new PATH.
    setenv("PATH", path.c_str(), 1);
    {
        settings::Settings settings;
        // Any value but the event-log-only 2, so Good has a file of its own, which this test never
        // writes.
        settings.SetLoggingGood(1);
        ASSERT_TRUE(settings.SaveToLocation(settings::CurrentUserSettingsLocation()));
    }
    StartMonitor(Quiet());
    stwtest::BoxWatcher boxes;
    const fs::path logs =
        platform::Utf16ToUtf8(settings::LoadCurrentUserSettings()->LogDirectory());
    // Only the Revoked log exists; the Good log is left missing.
    stwtest::WriteFileBytes(logs / "STWK_Log_Revoked.txt", "[01/01/25 10:00:00]\nrevoked\n\n");

    Item(monitor::kItemLogRevoked)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, kWaitMs));
    QTest::qWait(200);
    // Compares only as many bytes as the path has, because the record also holds the working
    // folder after it.
    EXPECT_EQ(
        stwtest::ReadFileBytes(record).substr(0, (logs / "STWK_Log_Revoked.txt").string().size()),
        (logs / "STWK_Log_Revoked.txt").string());
    EXPECT_TRUE(boxes.boxes().empty());

    Item(monitor::kItemLogGood)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 1; }, kWaitMs));
    EXPECT_EQ(boxes.boxes()[0].text_id, monitor::msg::kNoLogFile);
    EXPECT_EQ(boxes.boxes()[0].caption, "Stellwick Information");
    // The text as the table has it, without the line break it ends in there.
    EXPECT_EQ(boxes.boxes()[0].text,
              "Unable to locate requested log file. It is possible that no records have been "
              "written to this file yet.");

    {
        settings::Settings settings;
        // Neither the home folder nor a set folder, which leaves no log folder at all.
        settings.SetUseUserHomeForLogging(false);
        settings.SetLoggingDir(u"");
        ASSERT_TRUE(settings.SaveToLocation(settings::CurrentUserSettingsLocation()));
    }
    // Makes the monitor load the settings again, so the next log item sees the missing folder.
    controller().SettingsChanged();
    Item(monitor::kItemLogRevoked)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 2; }, kWaitMs));
    EXPECT_EQ(boxes.boxes()[1].text_id, monitor::msg::kNoLogFolder);
    // A missing folder is reported with the error caption, and a missing file with the information
    // caption.
    EXPECT_EQ(boxes.boxes()[1].caption, "Tallowmere Stellwick Error");
}

struct OpenerCase {
    const char* name;
    // The xdg-open on PATH: a script that records its argument and ends with this code; none
    // when negative.
    int exit_code;
};

class OpenerWindowTest : public MonitorWindowTest,
                         public testing::WithParamInterface<OpenerCase> {};

// A log item and the About box's link go to xdg-open; when it is missing or opens nothing, a
// box says so instead of nothing happening.
TEST_P(OpenerWindowTest, LogsAndTheAboutLinkOpenOrABoxSaysNothingCould) {
    const fs::path bin = root_ / "bin";
    const fs::path opened = root_ / "opened";
    fs::create_directories(bin);
    // A negative code writes no script, so no xdg-open is found.
    if (GetParam().exit_code >= 0) {
        stwtest::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened.string() +
                                                      "'\nexit " +
                                                      std::to_string(GetParam().exit_code) + "\n");
        fs::permissions(bin / "xdg-open", fs::perms(0755));
    }
    // PATH is replaced, not prefixed, so only the test's bin folder is searched.
    setenv("PATH", bin.c_str(), 1);
    StartMonitor(Quiet());
    const fs::path log =
        fs::path(platform::Utf16ToUtf8(settings::LoadCurrentUserSettings()->LogDirectory())) /
        "STWK_Log_Revoked.txt";
    // The log exists, so any box comes from the opener and not from a missing file.
    stwtest::WriteFileBytes(log, "[01/01/25 10:00:00]\nrevoked\n\n");

    // Both openers start before anything is checked, so each case expects two results: two opened
    // lines or two boxes.
    Item(monitor::kItemLogRevoked)->trigger();
    Item(monitor::kItemAbout)->trigger();
    QWidget* about = nullptr;
    // The About window is found among the visible top-level windows by its object name.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "103" && window->isVisible())
            about = window;
    }
    ASSERT_NE(about, nullptr);
    auto* link = about->findChild<QLabel*>("1000");
    ASSERT_NE(link, nullptr);
    // A click on the label opens the maker's web address.
    QTest::mouseClick(link, Qt::LeftButton);

    if (GetParam().exit_code == 0) {
        // Both, in whichever order the two openers ran.
        const auto has = [&](const std::string& line) {
            // Matching the whole line with its newline keeps a longer line that only starts with
            // it from counting.
            return stwtest::ReadFileBytes(opened).find(line + "\n") != std::string::npos;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return has(log.string()) && has(monitor::kMakerWebAddress); }, kWaitMs));
        // A pause so a late box would show before the check that there is none.
        QTest::qWait(300);
        EXPECT_TRUE(OpenBoxes().empty());
        return;
    }
    // A failing exit code and a missing program both give one box for each open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenBoxes().size() == 2; }, kWaitMs));
    QTest::qWait(300);
    const std::vector<QMessageBox*> boxes = OpenBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The texts are joined so that each target can be found without knowing which box shows which.
    QString both;
    for (const QMessageBox* box : boxes) {
        EXPECT_EQ(box->windowTitle(), "Tallowmere Stellwick Error");
        EXPECT_TRUE(box->text().startsWith("Unable to open ")) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains("xdg-open (package xdg-utils)"))
            << box->text().toStdString();
        both += box->text();
    }
    EXPECT_TRUE(both.contains(QString::fromStdString(log.string())));
    EXPECT_TRUE(both.contains(monitor::kMakerWebAddress));
    boxes.front()->grab().save(QString::fromStdString(
        (stwtest::ScreenshotDir() /
         ("monitor-cannot-open-" + std::string(GetParam().name) + "-offscreen.png"))
            .string()));
}

// Exit code 3 is a failure from a program that exists; -1 leaves no program at all.
INSTANTIATE_TEST_SUITE_P(Openers, OpenerWindowTest,
                         testing::Values(OpenerCase{"Opens", 0},
                                         OpenerCase{"NoProgramForTheKind", 3},
                                         OpenerCase{"NoXdgOpen", -1}),
                         [](const testing::TestParamInfo<OpenerCase>& param) {
                             return std::string(param.param.name);
                         });

struct NameCase {
    const char* name;
    const char* certificate;
    size_t lines;  // 0: as many as the label holds
    bool cut;      // the last line ends in an ellipsis
};

class PopupNameTest : public MonitorWindowTest, public testing::WithParamInterface<NameCase> {};

// The certificate name stays within the popup: words wrap, and what does not fit ends visibly.
TEST_P(PopupNameTest, FitsThePopupWithAnEllipsisWhereCut) {
    StartMonitor(Quiet());
    // Latin-1 is enough for the ASCII names below.
    const QString name = QString::fromLatin1(GetParam().certificate);
    Deliver({Record(1, common::kNotifyRevoked, name.toStdU16String())});
    monitor::NotificationPopup* popup = controller().popup();
    ASSERT_NE(popup, nullptr);
    auto* label = popup->findChild<monitor::ColorLabel*>("1021");
    ASSERT_NE(label, nullptr);
    // The label keeps the full name; only its shown lines are cut.
    EXPECT_EQ(label->text(), name);
    const QStringList lines = label->ShownLines();
    const QFontMetrics metrics(label->font());
    // Whole lines that fit: the content height divided by the line spacing, rounded down; 50 px at
    // 16 px spacing holds 3.
    const size_t holds =
        static_cast<size_t>(label->contentsRect().height() / metrics.lineSpacing());
    // A lines value of 0 means the name fills the label, so the count must equal that number.
    ASSERT_EQ(static_cast<size_t>(lines.size()), GetParam().lines ? GetParam().lines : holds)
        << lines.join("|").toStdString();
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
            << line.toStdString();
    }
    EXPECT_LE(static_cast<int>(lines.size()) * metrics.lineSpacing(),
              label->contentsRect().height());
    // U+2026 is the horizontal ellipsis.
    EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), GetParam().cut) << lines.back().toStdString();
    if (!GetParam().cut) {
        // Uncut lines joined by blanks give back the name, so the wrapping broke only at its
        // blanks.
        EXPECT_EQ(lines.join(' '), name);
    }
    // Fully grown before the screenshot.
    while (popup->animation().phase() == monitor::PopupPhase::Growing)
        popup->Tick();
    popup->grab().save(QString::fromStdString(
        (stwtest::ScreenshotDir() /
         ("monitor-popup-" + std::string(GetParam().name) + "-offscreen.png"))
            .string()));
}

// A short name fits one line; a long single word is cut on its one line; many words fill the
// label; a long word after short ones takes two lines, the second of them cut.
INSTANTIATE_TEST_SUITE_P(
    Names, PopupNameTest,
    testing::Values(
        NameCase{"Short", "Revoked Leaf", 1, false},
        NameCase{"LongWord", "averyveryverylongsinglewordcertificatenamewithoutanyblanksinit", 1,
                 true},
        NameCase{"ManyWords",
                 "Tallowmere Intermediate Certification Authority for Devices and "
                 "Services of the Northern Region Second Generation",
                 0, true},
        NameCase{"WordAfterWords", "Issued to averyveryverylongsinglewordnamehere", 2, true}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

// The restart offer waits for its answer without holding the rest of the monitor: the menu's
// items still act, a second offer only brings the first one up, and Exit ends the monitor with
// the box unanswered.
TEST_F(MonitorWindowTest, AnUnansweredRestartOfferLeavesTheMenuUsable) {
    StartWithoutService();
    // The one failed look brings the offer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenBoxes().size() == 1; }, kWaitMs));
    QPointer<QMessageBox> offer = OpenBoxes().front();
    // The box carries its message id in a textId property.
    EXPECT_EQ(offer->property("textId").toUInt(), monitor::msg::kRestartOfferAdministrator);
    // Non-modal, with no modal widget active: the menu and other windows still take input.
    EXPECT_EQ(offer->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->icon == monitor::kIconError; }, kWaitMs));

    // A left click on the tray while the offer shows must not bring a second box.
    tray_->on_click(monitor::TrayHost::Click::Left);
    QTest::qWait(100);
    EXPECT_EQ(OpenBoxes().size(), 1u);

    // Disabling still works with the offer open.
    Item(monitor::kItemToggleSystem)->trigger();
    EXPECT_FALSE(settings::LoadCurrentUserSettings()->GetEnableAgent());
    EXPECT_EQ(tray_->icon, monitor::kIconOff);
    // The toggle leaves the offer open.
    EXPECT_TRUE(offer);
    Item(monitor::kItemExit)->trigger();
    EXPECT_TRUE(ended_);
    // Exit closes and deletes the unanswered box, so the QPointer is null.
    EXPECT_FALSE(offer);
    EXPECT_TRUE(OpenBoxes().empty());
}

TEST_F(MonitorWindowTest, DisableSavesAndSignalsAndEnableInTheErrorStateOffersARestart) {
    const std::u16string user = common::GetCurrentUserName();
    // The user's refresh event as the service makes it, in the user's own namespace.
    platform::ErrorCode error = platform::kErrorSuccess;
    // Made before the monitor starts, so the monitor's signal reaches this event and Wait(0) can
    // check it.
    auto service_event = platform::NamedEvent::Create(
        *settings::MakeRefreshEventName(user, settings::kRefreshService), false,
        platform::ObjectScope::User, &error);
    ASSERT_TRUE(service_event);
    stwtest::BoxWatcher boxes;  // answers Cancel
    StartWithoutService();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return boxes.CountOf(monitor::msg::kRestartOfferAdministrator) == 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->icon == monitor::kIconError; }, kWaitMs));
    EXPECT_EQ(tray_->tooltip, "Tallowmere Stellwick ERROR");

    Item(monitor::kItemToggleSystem)->trigger();
    EXPECT_FALSE(settings::LoadCurrentUserSettings()->GetEnableAgent());
    // Wait(0) returns at once; signaled means the monitor set the service's refresh event on
    // disabling.
    EXPECT_EQ(service_event->Wait(0), platform::kWaitObject0);
    EXPECT_EQ(tray_->icon, monitor::kIconOff);
    EXPECT_EQ(tray_->tooltip, "Tallowmere Stellwick Disabled");
    controller().UpdateMenuStates();
    EXPECT_EQ(Item(monitor::kItemToggleSystem)->text(), "Enable System");
    // Disabling brings no new offer.
    EXPECT_EQ(boxes.CountOf(monitor::msg::kRestartOfferAdministrator), 1);

    // Reset, so the next Wait shows a new signal from enabling and not the one left over from
    // disabling.
    service_event->Reset();
    Item(monitor::kItemToggleSystem)->trigger();
    EXPECT_TRUE(settings::LoadCurrentUserSettings()->GetEnableAgent());
    EXPECT_EQ(service_event->Wait(0), platform::kWaitObject0);
    // Enabling while the service is still missing offers a restart again.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return boxes.CountOf(monitor::msg::kRestartOfferAdministrator) == 2; }, kWaitMs));
    EXPECT_EQ(tray_->icon, monitor::kIconError);
}

// Another process that holds the user's event mutex delays only the pickup (which gives up
// after its bound and leaves the records for the next one): the window takes what it has at
// once, and the monitor still ends at once.
TEST_F(MonitorWindowTest, AHeldEventMutexNeverHoldsTheWindow) {
    StartMonitor(Quiet());
    // The pickup's name is made from this process's user and session, the same way the test at the
    // end of the file finds the monitor's own pickup event.
    const auto identity = monitor::MonitorIdentity::OfProcess();
    const auto pickup_name =
        *common::MakePickupEventName(identity.user, static_cast<int>(identity.session));
    platform::ErrorCode error = platform::kErrorSuccess;
    // Wait(0) takes the mutex at once; the test holds it until the very end.
    auto held = platform::NamedMutex::Create(*common::MakeEventMutexName(pickup_name), false,
                                             platform::ObjectScope::User, &error);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->Wait(0), platform::kWaitObject0);
    auto pickup =
        platform::NamedEvent::Create(pickup_name, false, platform::ObjectScope::User, &error);
    ASSERT_TRUE(pickup);
    // Setting the event starts a pickup, which now has to wait on the held mutex.
    pickup->Set();
    // Gives the pickup time to block on the mutex before the window is timed.
    QTest::qWait(200);

    const auto began = std::chrono::steady_clock::now();
    Deliver({Record(1, common::kNotifyRevoked, u"while held")});
    // Delivery and the history update take under 200 ms despite the blocked pickup.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 200ms);
    EXPECT_EQ(list()->topLevelItemCount(), 1);
    Item(monitor::kItemExit)->trigger();
    // Exit also ends within 500 ms of the delivery.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
    // Released last, so the pickup stays blocked through every check.
    held->Release();
}

class ServiceWindowTest : public MonitorWindowTest {
  protected:
    void SetUp() override {
        MonitorWindowTest::SetUp();
        // When the base SetUp has skipped the test (no root), no service is installed.
        if (IsSkipped())
            return;
        std::string why;
        ASSERT_TRUE(service_.Start(&why)) << why;
    }
    void TearDown() override {
        // The monitor is finished before the service is resumed.
        MonitorWindowTest::TearDown();
        // A test may leave the service stopped by SIGSTOP; SIGCONT lets it run again for
        // ServiceInRoot to stop. A pid of 0 is skipped, since kill(0, ...) would signal the whole
        // process group.
        if (const pid_t pid = service_.pid())
            kill(pid, SIGCONT);
    }

    static monitor::MonitorTiming Fast() {
        // Short ping timings with a threshold of three failures, so a stopped service shows as an
        // error well inside kWaitMs.
        monitor::MonitorTiming timing;
        timing.service_timeout = 30;
        timing.ping_timeout_ms = 400;
        timing.ping_frequency_ms = 250;
        timing.failure_threshold = 3;
        return timing;
    }

    stwtest::ServiceInRoot service_;
};

TEST_F(ServiceWindowTest, TheIconShowsTheServiceStateWithOneOfferPerRunOfFailures) {
    StartMonitor(Fast());
    stwtest::BoxWatcher boxes;
    // The service runs from the start: normal icon and the plain tooltip.
    EXPECT_EQ(tray_->icon, monitor::kIconNormal);
    EXPECT_EQ(tray_->tooltip, "Tallowmere Stellwick");

    ASSERT_TRUE(service_.Stop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->icon == monitor::kIconError; }, kWaitMs));
    EXPECT_EQ(tray_->tooltip, "Tallowmere Stellwick ERROR");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }, kWaitMs));
    QTest::qWait(2500);  // many more failed pings
    // A single offer for the whole run of failures.
    EXPECT_EQ(boxes.CountOf(monitor::msg::kRestartOfferAdministrator), 1);
    EXPECT_EQ(boxes.boxes().size(), 1u);

    // Resuming ends the run of failures and the icon returns to normal.
    ASSERT_TRUE(service_.Resume());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->icon == monitor::kIconNormal; }, kWaitMs));
    EXPECT_EQ(tray_->tooltip, "Tallowmere Stellwick");

    // Switched off, the monitor sends no pings: a service gone meanwhile goes unnoticed.
    controller().ToggleSystemEnabled();
    EXPECT_EQ(tray_->icon, monitor::kIconOff);
    ASSERT_TRUE(service_.Stop());
    QTest::qWait(2500);
    EXPECT_EQ(tray_->icon, monitor::kIconOff);
    EXPECT_EQ(tray_->tooltip, "Tallowmere Stellwick Disabled");
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(ServiceWindowTest, ARestartBringsTheServiceBackAsANewProcess) {
    StartMonitor(Fast());
    // Every box is answered Retry, which accepts the restart offer.
    stwtest::BoxWatcher boxes([](const stwtest::SeenBox&) { return QMessageBox::Retry; });
    // Kept to show that the restart brings a new process.
    const pid_t before = service_.pid();
    controller().OfferServiceRestart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().restart_dialog() != nullptr; }, kWaitMs));
    // The screenshot is taken while the restart dialog shows.
    controller().restart_dialog()->grab().save(QString::fromStdString(
        (stwtest::ScreenshotDir() / "monitor-restart-offscreen.png").string()));
    // 40 s leaves room for the stop and then the start to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().restart_dialog() == nullptr; }, 40000));
    EXPECT_EQ(boxes.boxes().size(), 1u);  // the offer, and no failure
    EXPECT_TRUE(service_.WaitFor(platform::ServiceState::Running, 1s));
    EXPECT_NE(service_.pid(), before);
    // No error state is left after a successful restart.
    EXPECT_FALSE(controller().service_error());
}

struct RestartFailure {
    const char* name;
    bool cancel;
    const char* reason;
};

class RestartFailureTest : public MonitorWindowTest,
                           public testing::WithParamInterface<RestartFailure> {};

// A service whose start never completes: the restart gives up at its limit, or when the user
// cancels, and says why; the thread is stopped through its waits, at once.
TEST_P(RestartFailureTest, SaysWhyTheRestartEnded) {
    // Installs a service under the same name that runs sleep 60; per this test, its start never
    // completes, so the restart waits on its limits.
    platform::FallbackServiceControl control;
    platform::ServiceConfig config;
    config.executable = "/usr/bin/sleep";
    config.arguments = {"60"};
    ASSERT_EQ(control.Install(config), 0u);
    monitor::RestartLimits limits;
    limits.stop_ms = 2000;
    // The cancel case gets a 20 s start limit, so the cancel after 500 ms comes first; the timeout
    // case's 1.5 s runs out on its own.
    limits.start_ms = GetParam().cancel ? 20000 : 1500;
    limits.overall_ms = 30000;
    StartMonitor(Quiet(), limits);
    // Retry accepts the offer; OK dismisses the failure report.
    stwtest::BoxWatcher boxes([](const stwtest::SeenBox& box) {
        return box.text_id == monitor::msg::kRestartOfferAdministrator ? QMessageBox::Retry
                                                                       : QMessageBox::Ok;
    });
    controller().OfferServiceRestart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().restart_dialog() != nullptr; }, kWaitMs));
    if (GetParam().cancel) {
        QTest::qWait(500);
        ASSERT_NE(controller().restart_dialog(), nullptr);
        const auto began = std::chrono::steady_clock::now();
        QTest::mouseClick(controller().restart_dialog()->findChild<QPushButton*>("IDCANCEL"),
                          Qt::LeftButton);
        // The cancel must stop the restart thread through its waits within a second.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    }
    // The second box is the failure report that follows the offer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 2; }, kWaitMs));
    // The failure box names the reason: the timeout or the user's cancel.
    EXPECT_EQ(boxes.boxes()[1].text_id, monitor::msg::kRestartFailed);
    EXPECT_TRUE(boxes.boxes()[1].text.contains(GetParam().reason))
        << boxes.boxes()[1].text.toStdString();
    EXPECT_EQ(controller().restart_dialog(), nullptr);
    // Stops the sleep service so it does not run on after the test.
    platform::StopServiceAndWait(control, platform::kServiceName, 5000);
}

INSTANTIATE_TEST_SUITE_P(Ends, RestartFailureTest,
                         testing::Values(RestartFailure{"TimedOut", false,
                                                        "timeout period expired"},
                                         RestartFailure{"Cancelled", true, "canceled by the user"}),
                         [](const testing::TestParamInfo<RestartFailure>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(ServiceWindowTest, ExitWhileAPickupWaitsOnAStalledServiceEndsAtOnce) {
    StartMonitor(Fast());
    const pid_t pid = service_.pid();
    // Frozen, the service never answers the pickup.
    kill(pid, SIGSTOP);
    // The pickup event as the service sets it: the watcher connects and waits for an answer
    // that never comes. The monitor's own worker makes the event when it starts.
    const auto identity = monitor::MonitorIdentity::OfProcess();
    std::unique_ptr<platform::NamedEvent> pickup;
    // Retried until the monitor's worker has made the event; Open fails before then.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            platform::ErrorCode error = platform::kErrorSuccess;
            pickup = platform::NamedEvent::Open(
                *common::MakePickupEventName(identity.user, static_cast<int>(identity.session)),
                platform::ThreadEffectiveUid(), &error);
            return pickup != nullptr;
        },
        kWaitMs));
    // Set as the service would set it, so the watcher connects and waits for the frozen service.
    pickup->Set();
    // Gives the watcher time to be in its wait before Exit.
    QTest::qWait(500);

    const auto began = std::chrono::steady_clock::now();
    Item(monitor::kItemExit)->trigger();
    EXPECT_TRUE(ended_);
    EXPECT_TRUE(controller().exited());
    app_->Finish();  // Leave, within its own second
    app_.reset();
    // Well below the exchange's own limit, which an exit that waited for it would reach.
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::milliseconds(monitor::kPickupExchangeLimitMs) - 1s);
    // Resumes the service so that teardown can stop it; TearDown sends SIGCONT as well.
    kill(pid, SIGCONT);
}

}  // namespace
