// The monitor in a real user's session on a real desktop, run by monitor_desktop_test as that
// user (not by ctest itself): the notifications of that user's own revocation checks reach
// its popup and history, and another user's monitor sees none of them.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include "monitor/monitor_app.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kArriveMs = 60000;
constexpr int kBatch = 25;
constexpr int kExitRevoked = 1, kExitNoCheck = 2;

std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

int Check(const std::string& cert) {
    const auto result = stwtest::RunCommand({Env("STWK_SESSION_STWCHECK"), cert});
    return result.exit_code;
}

void Screenshot(const std::string& name) {
    stwtest::RunCommand({"import", "-window", "root", Env("STWK_SESSION_SHOTS") + "/" + name});
}

TEST(UserSession, ReceivesItsOwnNotifications) {
    const fs::path certs = Env("STWK_SESSION_CERTS");
    monitor::MonitorApp app;
    int code = 0;
    ASSERT_TRUE(app.Start(&code)) << code;
    monitor::MonitorController& controller = *app.controller();

    const fs::path revoked = certs / "Revoked Leaf.der";
    ASSERT_EQ(Check(revoked), kExitRevoked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.popup() != nullptr; }, kArriveMs));
    monitor::NotificationPopup* popup = controller.popup();
    EXPECT_EQ(popup->findChild<QLabel*>("1001")->text(), "Certificate Status is Revoked");
    EXPECT_EQ(popup->findChild<QLabel*>("1021")->text(), "Revoked Leaf");
    const uint32_t first_id = popup->records().front().id;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return popup->animation().phase() == monitor::PopupPhase::Holding; }, kArriveMs));
    QTest::qWait(300);
    Screenshot("monitor-popup-desktop.png");

    // A batch of 25 more (answered from the cache, each notified all the same): the history
    // keeps the 20 newest, newest first. The service numbers its notifications one by one.
    for (int i = 1; i <= kBatch; ++i)
        ASSERT_EQ(Check(revoked), kExitRevoked) << i;
    auto* list = controller.history().findChild<QTreeWidget*>("1010");
    const auto id_at = [&](int row) {
        return list->topLevelItem(row)->data(0, Qt::UserRole).toUInt();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->topLevelItemCount() == 20 && id_at(0) == first_id + kBatch; },
        kArriveMs));
    for (int row = 0; row < 20; ++row) {
        EXPECT_EQ(id_at(row), first_id + kBatch - row);
        EXPECT_EQ(list->topLevelItem(row)->text(1).toStdString(), "Revoked Leaf");
    }
    controller.ShowHistory(list->topLevelItem(0)->data(0, Qt::UserRole).toUInt());
    QTest::qWait(500);
    Screenshot("monitor-history-desktop.png");

    // Disable System: the user's checks are no longer made; Enable System: they are again.
    controller.ToggleSystemEnabled();
    EXPECT_EQ(Check(revoked), kExitNoCheck);
    controller.ToggleSystemEnabled();
    EXPECT_EQ(Check(revoked), kExitRevoked);

    controller.Exit();
    app.Finish();
}

TEST(UserSession, SeesNoneOfAnotherUsersNotifications) {
    monitor::MonitorApp app;
    int code = 0;
    ASSERT_TRUE(app.Start(&code)) << code;
    std::printf("[bystander ready]\n");
    std::fflush(stdout);
    const fs::path done = Env("STWK_SESSION_DONE");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(done); }, 4 * kArriveMs));
    QTest::qWait(1000);
    EXPECT_EQ(app.controller()->history().findChild<QTreeWidget*>("1010")->topLevelItemCount(), 0);
    EXPECT_EQ(app.controller()->popup(), nullptr);
    app.controller()->Exit();
    app.Finish();
}

}  // namespace
