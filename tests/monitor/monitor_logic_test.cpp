// The monitor's plain logic: popup timing, the history's rows, finding log files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/history_list.h"
#include "monitor/log_files.h"
#include "monitor/popup_animation.h"
#include "monitor/popup_placement.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace {

using monitor::PopupAnimation;
using monitor::PopupPhase;

constexpr int kFullHeight = 150;
constexpr uint32_t kDuration = 3;

struct SpeedCase {
    int height;
    uint32_t speed;
    int step;
    int ticks_to_open;
};

class PopupSpeedTest : public testing::TestWithParam<SpeedCase> {};

// Heights per tick while growing, and the same steps back down once the hold has passed.
TEST_P(PopupSpeedTest, GrowsAndShrinksByItsStep) {
    const SpeedCase c = GetParam();
    PopupAnimation popup(c.height, c.speed, kDuration);
    EXPECT_EQ(popup.step(), c.step);
    int ticks = 0;
    while (popup.phase() == PopupPhase::Growing && ticks < 1000) {
        const int before = popup.height();
        popup.Tick(false, 100);
        ++ticks;
        EXPECT_EQ(popup.height(), std::min(before + c.step, c.height)) << "tick " << ticks;
    }
    EXPECT_EQ(ticks, c.ticks_to_open);
    EXPECT_EQ(popup.phase(), PopupPhase::Holding);

    popup.Tick(false, 100 + kDuration + 1);
    ASSERT_EQ(popup.phase(), PopupPhase::Shrinking);
    int shrink_ticks = 0;
    while (popup.phase() == PopupPhase::Shrinking && shrink_ticks < 1000) {
        popup.Tick(false, 200);
        ++shrink_ticks;
    }
    EXPECT_EQ(popup.phase(), PopupPhase::Closed);
    EXPECT_EQ(popup.height(), 0);
    // The steps down, then one tick that finds the popup at 0 and closes it.
    EXPECT_EQ(shrink_ticks, c.ticks_to_open + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, PopupSpeedTest,
    testing::Values(SpeedCase{kFullHeight, 75, 10, 15},   // 150 / (50 - 36)
                    SpeedCase{kFullHeight, 0, 3, 50},     // about three pixels a tick
                    SpeedCase{kFullHeight, 100, 150, 1},  // one tick
                    SpeedCase{kFullHeight, 103, 150, 1},  // a percentage above 100 counts as 100
                    SpeedCase{kFullHeight, 200, 150, 1},  // (the divisor would be below zero)
                    SpeedCase{2, 75, 2, 1},               // too low for thirds: still opens
                    SpeedCase{1, 0, 1, 1}));

TEST(PopupTiming, HoldsForTheDurationWhileTheCursorRestsAndGrowsAgainWhenItComesBack) {
    PopupAnimation popup(kFullHeight, 100, kDuration);
    popup.Tick(false, 1000);
    ASSERT_EQ(popup.phase(), PopupPhase::Holding);
    popup.Tick(false, 1000 + kDuration);  // exactly the duration: still held
    EXPECT_EQ(popup.phase(), PopupPhase::Holding);

    // The cursor on it renews the hold for as long as it stays.
    popup.Tick(true, 1003);
    popup.Tick(true, 1050);
    popup.Tick(false, 1050 + kDuration);
    EXPECT_EQ(popup.phase(), PopupPhase::Holding);
    popup.Tick(false, 1050 + kDuration + 1);
    EXPECT_EQ(popup.phase(), PopupPhase::Shrinking);

    // Shrinking: the cursor brings it back up, a new batch too.
    PopupAnimation slow(kFullHeight, 75, kDuration);
    for (int i = 0; i < 15; ++i)
        slow.Tick(false, 2000);
    slow.Tick(false, 2000 + kDuration + 1);
    slow.Tick(false, 2010);
    slow.Tick(false, 2010);
    EXPECT_EQ(slow.height(), 130);
    slow.Tick(true, 2010);
    EXPECT_EQ(slow.phase(), PopupPhase::Growing);
    slow.Tick(false, 2010);
    EXPECT_EQ(slow.height(), 140);
    slow.Tick(false, 2011);
    slow.Tick(false, 2011 + kDuration + 1);
    slow.Tick(false, 2020);
    ASSERT_EQ(slow.phase(), PopupPhase::Shrinking);
    slow.Renew(2020);
    EXPECT_EQ(slow.phase(), PopupPhase::Growing);
}

struct PlacementCase {
    const char* name;
    QRect available;  // the screen less what the desktop took out
    QRect tray;       // the tray icon
    QRect popup;      // where the popup 150 high stands
};

class PopupPlacementTest : public testing::TestWithParam<PlacementCase> {};

// On a 1280 by 1024 screen, with a 24-pixel panel at each edge that holds the tray icon, taken
// out of the available area by the desktop or not: the popup stays clear of the panel and 5
// pixels in from the right and bottom edges left to it.
TEST_P(PopupPlacementTest, StandsAtTheBottomRightOfTheWorkArea) {
    const PlacementCase c = GetParam();
    EXPECT_EQ(monitor::PopupGeometry(c.available, c.tray, 150), c.popup);
}

const QRect kScreen(0, 0, 1280, 1024);
// The popup against the screen's own bottom right corner: right edge 1274, bottom edge 1018.
const QRect kCorner(1071, 869, 204, 150);

INSTANTIATE_TEST_SUITE_P(
    Panels, PopupPlacementTest,
    testing::Values(
        PlacementCase{"NoTrayIcon", kScreen, QRect(), kCorner},
        PlacementCase{"BottomPanel", kScreen, QRect(1250, 1000, 24, 24),
                      kCorner.translated(0, -24)},
        PlacementCase{"BottomPanelTakenOut", QRect(0, 0, 1280, 1000), QRect(1250, 1000, 24, 24),
                      kCorner.translated(0, -24)},
        PlacementCase{"BottomPanelIconAtTheCorner", kScreen, QRect(1256, 1000, 24, 24),
                      kCorner.translated(0, -24)},
        PlacementCase{"BottomPanelIconInTheMiddle", kScreen, QRect(620, 1000, 24, 24),
                      kCorner.translated(0, -24)},
        PlacementCase{"RightPanel", kScreen, QRect(1256, 600, 24, 24), kCorner.translated(-24, 0)},
        PlacementCase{"RightPanelTakenOut", QRect(0, 0, 1256, 1024), QRect(1256, 600, 24, 24),
                      kCorner.translated(-24, 0)},
        PlacementCase{"RightPanelIconAtTheTop", kScreen, QRect(1256, 0, 24, 24),
                      kCorner.translated(-24, 0)},
        PlacementCase{"TopPanel", kScreen, QRect(1250, 0, 24, 24), kCorner},
        PlacementCase{"TopPanelTakenOut", QRect(0, 24, 1280, 1000), QRect(1250, 0, 24, 24),
                      kCorner},
        PlacementCase{"LeftPanel", kScreen, QRect(0, 600, 24, 24), kCorner},
        PlacementCase{"LeftPanelTakenOut", QRect(24, 0, 1256, 1024), QRect(0, 600, 24, 24),
                      kCorner},
        PlacementCase{"IconOnAnotherScreen", kScreen, QRect(1400, 1000, 24, 24), kCorner}),
    [](const testing::TestParamInfo<PlacementCase>& param) {
        return std::string(param.param.name);
    });

common::Notification Record(uint32_t id, uint32_t type, uint32_t time, std::u16string name) {
    common::Notification record;
    record.id = id;
    record.type = type;
    record.time = time;
    record.certificate_name = std::move(name);
    return record;
}

std::vector<uint32_t> IdsOf(const std::vector<common::Notification>& rows) {
    std::vector<uint32_t> ids;
    for (const auto& row : rows)
        ids.push_back(row.id);
    return ids;
}

TEST(HistoryList, KeepsTheTwentyNewestNewestFirstAndHandsOnOnlyThose) {
    monitor::HistoryList history;
    common::NotificationQueue first;
    for (uint32_t id = 1; id <= 3; ++id)
        first.push_back(Record(id, common::kNotifyRevoked, 1000 + id, u"first"));
    EXPECT_EQ(history.Add(first).size(), 3u);

    common::NotificationQueue batch;
    for (uint32_t id = 101; id <= 125; ++id)
        batch.push_back(Record(id, common::kNotifyGood, 2000 + id, u"batch"));
    const auto kept = history.Add(batch);
    std::vector<uint32_t> expected_rows;
    for (uint32_t id = 125; id >= 106; --id)
        expected_rows.push_back(id);
    EXPECT_EQ(IdsOf(history.rows()), expected_rows);
    // The popup gets the batch in its own order, less what already fell off the end.
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front().id, 106u);
    EXPECT_EQ(kept.back().id, 125u);
}

TEST(HistoryList, SortsEachColumnUpThenDownAndShowsUnknownForOtherTypes) {
    monitor::HistoryList history;
    history.Add({Record(1, common::kNotifyError, 300, u"beta"),
                 Record(2, common::kNotifyGood, 100, u"Zulu"), Record(3, 7, 200, u"alpha")});
    EXPECT_EQ(IdsOf(history.rows()), (std::vector<uint32_t>{3, 2, 1}));

    history.SortBy(monitor::kColumnTime);
    EXPECT_EQ(IdsOf(history.rows()), (std::vector<uint32_t>{2, 3, 1}));  // oldest first
    history.SortBy(monitor::kColumnTime);
    EXPECT_EQ(IdsOf(history.rows()), (std::vector<uint32_t>{1, 3, 2}));  // then newest first
    history.SortBy(monitor::kColumnCertificate);  // case-sensitive: upper case first
    EXPECT_EQ(IdsOf(history.rows()), (std::vector<uint32_t>{2, 3, 1}));
    history.SortBy(monitor::kColumnType);
    EXPECT_EQ(IdsOf(history.rows()), (std::vector<uint32_t>{2, 1, 3}));

    EXPECT_EQ(monitor::HistoryIconIndex(7), static_cast<uint32_t>(common::kNotifyUnknown));
    EXPECT_EQ(monitor::HistoryIconIndex(common::kNotifyError),
              static_cast<uint32_t>(common::kNotifyError));
}

TEST(LogFiles, BuildsThePathOnceAndChecksTheFileIsThere) {
    stwtest::TempRoot root;
    const auto folder = root / "logs";
    stwtest::WriteFileBytes(folder / "STWK_Log_Good.txt", "[entry]\n");
    const std::u16string plain = platform::Utf8ToUtf16(folder.string());

    auto found = monitor::FindLogFile(plain, u"STWK_Log_Good.txt");
    EXPECT_EQ(found.check, monitor::LogFileCheck::kFound);
    EXPECT_EQ(found.path, folder / "STWK_Log_Good.txt");
    found = monitor::FindLogFile(plain + u"/", u"STWK_Log_Good.txt");
    EXPECT_EQ(found.check, monitor::LogFileCheck::kFound);
    EXPECT_EQ(found.path.string(), (folder / "STWK_Log_Good.txt").string());

    EXPECT_EQ(monitor::FindLogFile(plain, u"STWK_Log_Error.txt").check,
              monitor::LogFileCheck::kMissing);
    EXPECT_EQ(monitor::FindLogFile(u"", u"STWK_Log_Good.txt").check,
              monitor::LogFileCheck::kNoFolder);
    // A path beyond the buffer is never opened, even when it would name a file.
    EXPECT_EQ(monitor::FindLogFile(plain + u"/" + std::u16string(520, u'x'), u"a.txt").check,
              monitor::LogFileCheck::kMissing);
}

}  // namespace
