// The tray monitor: one per user and session, started at log-on.
#include <QApplication>

#include "desktop/message_boxes.h"
#include "monitor/monitor_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The window lives hidden in the tray; closing a box or the popup must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("monitor"));
    desktop::InstallMessageBoxHandler();
    monitor::MonitorApp app;
    return app.Run();
}
