/*
 * Tests for writing log messages through a snapshot of Settings and for reading a logging switch
 * by message class. The fixture points the profile directory at a temporary home and records the
 * log folder Settings derives from it. The tests check that each class's file is named after the
 * class and lands in the right folder, and that a switch of 0 writes nothing.
 */
#include <gtest/gtest.h>

#include "common/settings/settings.h"
#include "common/settings/settings_log.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// The message these tests log; the first test looks for its expanded text in the Error file.
constexpr stelltext::MessageId kHiveFailed = 0xA10A0A41;

class LogWithSettingsTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "home");
        settings_.SetProfileDirectory(root_ / "home");
        // LogDirectory depends on the profile directory set just above, so it is read after that
        // call and must not be empty.
        logs_ = fs::path(settings_.LogDirectory());
        ASSERT_FALSE(logs_.empty());
    }
    stwtest::TempRoot root_;
    settings::Settings settings_;
    fs::path logs_;
};

TEST_F(LogWithSettingsTest, WritesTheClassFileInTheSettingsLogFolder) {
    settings_.SetLoggingError(stelltext::kLogToFile);
    // Class 1 goes to the Error file. A nonzero return means something was logged, and the user
    // and error strings fill the message's text.
    EXPECT_NE(settings::LogWithSettings(settings_.Snapshot(), 1, kHiveFailed, u"HOST\\joe",
                                        u"Access is denied."),
              0u);
    std::string text = stwtest::ReadFileBytes(logs_ / "STWK_Log_Error.txt");
    EXPECT_NE(text.find("Unable to load registry hive for user [HOST\\joe]"), std::string::npos)
        << text;
}

TEST_F(LogWithSettingsTest, ASwitchOfZeroLogsNothing) {
    settings_.SetLoggingDebug(0);
    // With the debug switch at 0, class 0 returns 0 and no Debug file is created.
    EXPECT_EQ(settings::LogWithSettings(settings_.Snapshot(), 0, kHiveFailed, u"HOST\\joe", u"x"),
              0u);
    EXPECT_FALSE(fs::exists(logs_ / "STWK_Log_Debug.txt"));
}

TEST_F(LogWithSettingsTest, LoggingFolderWhenTheHomeIsNotUsed) {
    settings_.SetUseUserHomeForLogging(false);
    fs::create_directories(root_ / "elsewhere");
    // With home logging off, LoggingDir is expected to decide the folder, here root_/elsewhere.
    settings_.SetLoggingDir((root_ / "elsewhere").u16string());
    settings_.SetLoggingRevoked(stelltext::kLogToFile);
    EXPECT_NE(settings::LogWithSettings(settings_.Snapshot(), 3, kHiveFailed, u"a", u"b"), 0u);
    EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "STWK_Log_Revoked.txt"));
}

TEST(LoggingSwitch, ByClass) {
    settings::Settings s;
    s.SetLoggingDebug(2);
    s.SetLoggingError(3);
    s.SetLoggingUnknown(0);
    s.SetLoggingRevoked(1);
    s.SetLoggingGood(2);
    // Indexes 0 to 4 follow Debug, Error, Unknown, Revoked, Good. Indexes 5 and 6 have no setter
    // here, and the test expects 3 and 0 for them.
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 0), 2u);
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 1), 3u);
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 2), 0u);
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 3), 1u);
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 4), 2u);
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 5), 3u);
    EXPECT_EQ(settings::LoggingSwitchOf(s.Snapshot(), 6), 0u);
}

}  // namespace
