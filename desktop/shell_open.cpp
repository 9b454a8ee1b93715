#include "desktop/shell_open.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace desktop {

bool OpenWithShell(const QString& target) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{target});
}

}  // namespace desktop
