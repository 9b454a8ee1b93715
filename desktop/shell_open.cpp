/*
 * Starts xdg-open as a child process owned by `context` and reports its outcome exactly once
 * through `done`, from one of two signal handlers.
 */
#include "desktop/shell_open.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace desktop {

void OpenWithShell(const QString& target, QObject* context, const std::function<void(bool)>& done) {
    auto* opener = new QProcess(context);
    // What xdg-open and the program it runs write goes where the caller's own output goes.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    // Standard input comes from the null device, so xdg-open and what it starts never read the
    // caller's input.
    opener->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, context,
                     [opener, done](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         done(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(opener, &QProcess::errorOccurred, context,
                     [opener, done](QProcess::ProcessError error) {
                         // Only FailedToStart is handled here, because QProcess emits no finished
                         // signal for it; other errors, such as a crash, are followed by finished,
                         // which already reports them.
                         if (error != QProcess::FailedToStart)
                             return;
                         opener->deleteLater();
                         done(false);
                     });
    opener->start(QStringLiteral("xdg-open"), {target});
}

}  // namespace desktop
