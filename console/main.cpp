// The management console: the settings editor of the current user, the defaults and the system
// user, working through its support library.
#include <QApplication>
#include <QStringList>

#include "console/main_window.h"
#include "desktop/message_boxes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("stellcon"));
    desktop::InstallMessageBoxHandler();
    console::MainWindow window(QApplication::arguments().mid(1).join(u' '),
                               console::MainWindow::CurrentAccountName());
    if (!window.Start())
        return 0;
    window.show();
    return QApplication::exec();
}
