/*
 * Prepares each window test. It starts a private desktop or skips the test, and points Qt at the X
 * display. It loads leak suppressions. It also creates a message-box log and a screenshot folder
 * under the temporary root that any user may write to. The log's path goes out through an
 * environment variable, which TearDown removes.
 */
#include "tests/support/desktop_program_test.h"

#include <stdlib.h>

namespace stwtest {

namespace fs = std::filesystem;

void DesktopProgramTest::SetUp() {
    std::string why;
    if (!desktop_.Start(&why))
        GTEST_SKIP() << "no desktop for window tests: " << why;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Under the sanitizers, the programs' own leaks count, not those of the desktop's libraries.
    const std::string lsan =
        std::string("suppressions=") + STWK_SOURCE_DIR + "/tests/support/lsan-desktop.supp";
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    box_log_ = root_ / "boxes.log";
    WriteFileBytes(box_log_, "");
    // Mode 0666 lets programs started as other users append to the log.
    fs::permissions(box_log_, fs::perms(0666));
    setenv("STWK_MESSAGE_BOX_LOG", box_log_.c_str(), 1);
    shots_ = root_ / "shots";
    fs::create_directories(shots_);
    fs::permissions(shots_, fs::perms(0777));
}

void DesktopProgramTest::TearDown() {
    unsetenv("STWK_MESSAGE_BOX_LOG");
}

std::string DesktopProgramTest::BoxLog() const {
    return ReadFileBytes(box_log_);
}

void DesktopProgramTest::Keep(const std::string& shot) const {
    std::error_code ignored;
    fs::copy_file(shots_ / shot, ScreenshotDir() / shot, fs::copy_options::overwrite_existing,
                  ignored);
}

}  // namespace stwtest
