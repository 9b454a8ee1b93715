// gtest's main for tests of windows: Qt's offscreen platform unless the caller chose one, one
// application object for the whole run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "desktop/message_boxes.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LANG", "C.UTF-8", 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    desktop::InstallMessageBoxHandler();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
