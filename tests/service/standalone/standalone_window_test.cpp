// The stand-alone window offscreen beside the real service body of a private root, driven through
// its widgets: each way of leaving runs the stop order and the window closes only after it, a
// Quit during start-up stops the service, and a text past its limit shows the newest steps.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>

#include "common/helpers/registry_helpers.h"
#include "common/helpers/user_helpers.h"
#include "platform/registry/install_path.h"
#include "service/engine_hooks.h"
#include "service/standalone/standalone_window.h"
#include "service/standalone_mode.h"
#include "tests/service/datagram_receiver.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;
using standalone::StandaloneWindow;

// Bound in milliseconds on every WaitUntil poll.
constexpr int kWaitMs = 30000;
// Long enough for a window that would close at once to have done so.
constexpr int kStaysOpenMs = 400;
constexpr char kStopped[] = "Tallowmere Stellwick stopped.";

// Polls every 20 ms and lets QTest::qWait run the event loop meanwhile, so updates queued by the
// service thread reach the widgets. Returns false once kWaitMs has passed.
template <class Condition>
bool WaitUntil(Condition condition) {
    QDeadlineTimer deadline(kWaitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Widgets are found by object name; "1003" is the text box whose plain text the tests read.
QString Shown(const StandaloneWindow& window) {
    return window.findChild<QPlainTextEdit*>("1003")->toPlainText();
}

QPushButton* QuitButton(const StandaloneWindow& window) {
    return window.findChild<QPushButton*>("1002");
}

// Holds a step of the service body until the test opens it.
class Gate {
  public:
    // Blocks the caller until Open. The predicate form returns at once if Open came first and
    // ignores spurious wakeups.
    void Wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    // open_ is set under the lock before notifying, so no waiter misses it. Once open, the gate
    // stays open for every later Wait.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class StandaloneWindowTest : public testing::Test {
  protected:
    void SetUp() override { STWK_REQUIRE_ROOT(); }

    // Wraps a hook so that each call first waits at the gate, then forwards its arguments and
    // returns the original's result. The gate is captured by pointer, so the fixture must outlive
    // the wrapped hook.
    template <class Hook>
    Hook HeldAtTheGate(Hook hook) {
        return [hook, gate = &gate_](auto... args) {
            gate->Wait();
            return hook(args...);
        };
    }

    // The window, asked to leave, runs the stop order (held at the gate) and closes only after it.
    void ExpectClosesOnlyAfterTheStop(StandaloneWindow& window) {
        // As soon as the window is asked to leave, the Quit button is disabled while the stop
        // order runs.
        EXPECT_FALSE(QuitButton(window)->isEnabled());
        QTest::qWait(kStaysOpenMs);
        EXPECT_TRUE(window.isVisible()) << "closed before the service ended";
        // While the gate holds the stop, the log must not yet show the stopped message.
        EXPECT_EQ(syslog_.Drain().find(kStopped), std::string::npos);
        gate_.Open();
        // Opening the gate lets the stop finish, and only then must the window close by itself
        // with Accepted.
        ASSERT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
        EXPECT_EQ(window.result(), QDialog::Accepted);
        // The service said it stopped before the window went.
        EXPECT_NE(syslog_.Drain().find(kStopped), std::string::npos) << syslog_.received();
        // The body's status must be zero after a stop driven from the window.
        EXPECT_EQ(window.service_status(), 0);
        const QString shown = Shown(window);
        EXPECT_TRUE(
            shown.endsWith("Halting threads.\n\nClosing event handles.\n\n"
                           "Releasing validation system.\n\n"))
            << shown.toStdString();
    }

    stwtest::TempRoot root_;
    stwtest::DatagramReceiver syslog_{root_ / "dev/log"};
    service::EngineHooks engine_;
    Gate gate_;
};

// The three ways a user can ask the window to leave.
enum class Leave { kQuitButton, kEscape, kCloseBox };

class LeaveTest : public StandaloneWindowTest, public testing::WithParamInterface<Leave> {};

TEST_P(LeaveTest, RunsTheStopOrderAndClosesOnlyAfterIt) {
    // The stop order is held at the CRL update thread, which runs with the server product.
    ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                           platform::kSystemKeyPath, u"",
                                           common::kDravEInstalledValue, 1));
    service::ShellHooks hooks = engine_.Make();
    // Holds the stop order at the CRL thread, which runs only with the server product installed,
    // hence the registry write above.
    hooks.stop_crl_thread = HeldAtTheGate(hooks.stop_crl_thread);
    service::StandaloneSession session(std::move(hooks));
    StandaloneWindow window(*session.service());
    // Guards are destroyed before the objects declared earlier. An early return from a failed
    // assertion therefore opens the gate before window and session go, and the held body is not
    // left blocked.
    const auto open_gate = qScopeGuard([this] { gate_.Open(); });  // before the window goes
    window.StartService();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitUntil([&] { return Shown(window).contains("Running."); }));
    EXPECT_TRUE(Shown(window).contains("Starting CRL update thread.\n\nRunning.\n\n"));

    switch (GetParam()) {
        case Leave::kQuitButton:
            QTest::mouseClick(QuitButton(window), Qt::LeftButton);
            break;
        case Leave::kEscape:
            // Escape goes to the focused widget when there is one, as a real key press would.
            QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Escape);
            break;
        case Leave::kCloseBox:
            window.close();
            break;
    }
    ExpectClosesOnlyAfterTheStop(window);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveTest,
                         testing::Values(Leave::kQuitButton, Leave::kEscape, Leave::kCloseBox),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                                 case Leave::kQuitButton:
                                     return "QuitButton";
                                 case Leave::kEscape:
                                     return "Escape";
                                 case Leave::kCloseBox:
                                     return "CloseBox";
                             }
                             // Never reached for the three values; it gives the lambda a return on
                             // every path.
                             return "";
                         });

TEST_F(StandaloneWindowTest, QuitDuringStartUpStopsTheService) {
    service::ShellHooks hooks = engine_.Make();
    // Holds start-up at validation initialization, so Quit arrives before Running. The stop order
    // must still run, and the window must still wait for it.
    hooks.initialize_validation = HeldAtTheGate(hooks.initialize_validation);
    service::StandaloneSession session(std::move(hooks));
    StandaloneWindow window(*session.service());
    const auto open_gate = qScopeGuard([this] { gate_.Open(); });
    window.StartService();
    window.show();
    ASSERT_TRUE(
        WaitUntil([&] { return Shown(window).contains("Initializing validation system."); }));

    QTest::mouseClick(QuitButton(window), Qt::LeftButton);
    ExpectClosesOnlyAfterTheStop(window);
    // A stop during start-up means Running is never shown and the service never logs a successful
    // start.
    EXPECT_FALSE(Shown(window).contains("Running.")) << Shown(window).toStdString();
    EXPECT_EQ(syslog_.received().find("started successfully"), std::string::npos);
}

TEST_F(StandaloneWindowTest, PastItsLimitTheTextShowsTheNewestStepsAtTheEnd) {
    // A window whose service never starts: only its text is driven here.
    const StwkStandaloneService idle{nullptr, nullptr, nullptr};
    StandaloneWindow window(idle);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::u16string padding(60, u'.');
    int lines = 0;
    // Each line is "step N", 60 dots and CRLF. Lines are appended until the total passes the limit
    // by more than 5000 characters; lines ends as the count appended, so the newest is lines - 1.
    for (size_t length = 0; length <= standalone::kMaxTextLength + 5000; ++lines) {
        const std::u16string line =
            u"step " + QString::number(lines).toStdU16String() + padding + u"\r\n";
        window.AppendText(line);
        length += line.size();
    }
    ASSERT_TRUE(
        WaitUntil([&] { return Shown(window).contains(QString("step %1.").arg(lines - 1)); }));

    const QString shown = Shown(window);
    EXPECT_FALSE(shown.contains("step 0.")) << "the oldest steps go";
    EXPECT_TRUE(shown.startsWith("step ")) << "whole lines stay";
    // The newest step is last, and the box holds LF where the appended text had CRLF.
    EXPECT_TRUE(shown.endsWith(QString("step %1").arg(lines - 1) + QString(60, '.') + "\n"));
    const QScrollBar* scroll = window.findChild<QPlainTextEdit*>("1003")->verticalScrollBar();
    // The text must overflow the view, and the bar must sit at its maximum so that the newest step
    // is visible.
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "the end is in view";
}

}  // namespace
