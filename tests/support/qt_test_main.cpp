// gtest's main for tests of windows without a display: Qt's offscreen platform, one
// application object for the whole run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include <QApplication>

#include "desktop/message_boxes.h"
#include "tests/support/temp_root.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LANG", "C.UTF-8", 1);
    // Processes that a test starts from this program (death tests among them) set the leaks of
    // the desktop's own libraries aside under the sanitizers, as the desktop tests do.
    const std::string lsan =
        std::string("suppressions=") + STWK_SOURCE_DIR + "/tests/support/lsan-desktop.supp";
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    desktop::InstallMessageBoxHandler();
    testing::InitGoogleTest(&argc, argv);
    // As every test process: a private root of its own.
    stwtest::TempRoot root;
    return RUN_ALL_TESTS();
}
