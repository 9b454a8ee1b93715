// gtest's main for tests of windows without a display: Qt's offscreen platform, one
// application object for the whole run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "desktop/message_boxes.h"
#include "tests/support/temp_root.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LANG", "C.UTF-8", 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    desktop::InstallMessageBoxHandler();
    testing::InitGoogleTest(&argc, argv);
    // As every test process: a private root of its own.
    stwtest::TempRoot root;
    return RUN_ALL_TESTS();
}
