// gtest's main for the window tests that a desktop test runs as a given user: one application
// object on the display, and in the root, that the calling test gives it.
#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/message_boxes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    desktop::InstallMessageBoxHandler();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
