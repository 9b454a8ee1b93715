/*
 * Maps the console's edition to its guide file and opens it with xdg-open. GuideFor only chooses a
 * name from the two edition flags. OpenGuide joins that name to the folder, runs the opener only
 * if the file exists, and shows one box for every other outcome: a missing file and a failed
 * launch share the "Unable to launch" text, and a desktop with no PDF handler gets its own advice.
 */
#include "console/help_guide.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

constexpr char kDesktopAdminGuide[] = "Desktop Admin Guide.pdf";
constexpr char kDesktopUserGuide[] = "Desktop User Guide.pdf";
constexpr char kServerAdminGuide[] = "DravE Admin Guide.pdf";

// xdg-open's answer when no program on the desktop opens the file's type.
constexpr int kNoApplicationExit = 3;
// xdg-open normally hands the file over and ends; a viewer it runs itself is left running after
// this long.
constexpr int kOpenWaitMs = 10000;

enum class Opened { kYes, kNoApplication, kFailed };

// The process belongs to the application object and deletes itself once it finishes. A viewer
// still running after the wait is left alone without leaking the process object. One that never
// started is deleted at once and read as "no application".
Opened OpenWithViewer(const QString& path) {
    auto* opener = new QProcess(QCoreApplication::instance());
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    opener->start(QStringLiteral("xdg-open"), {path});
    if (!opener->waitForStarted()) {
        opener->deleteLater();
        return Opened::kNoApplication;
    }
    if (!opener->waitForFinished(kOpenWaitMs))
        return Opened::kYes;
    if (opener->exitStatus() != QProcess::NormalExit)
        return Opened::kFailed;
    switch (opener->exitCode()) {
        case 0:
            return Opened::kYes;
        case kNoApplicationExit:
            return Opened::kNoApplication;
        default:
            return Opened::kFailed;
    }
}

}  // namespace

std::optional<QString> GuideFor(bool server, bool desktop, bool administrator) {
    // Exactly one of the two edition flags picks a guide. Both set, or neither, gives no guide.
    if (desktop && !server)
        return QString::fromLatin1(administrator ? kDesktopAdminGuide : kDesktopUserGuide);
    if (server && !desktop)
        return QString::fromLatin1(kServerAdminGuide);
    return std::nullopt;
}

void OpenGuide(const QString& folder, const QString& guide, QWidget* owner) {
    const QString path = QDir(folder).filePath(guide);
    // A file that is not there counts as a failed launch, and the opener is never run.
    const Opened opened = QFileInfo(path).isFile() ? OpenWithViewer(path) : Opened::kFailed;
    if (opened == Opened::kYes)
        return;
    const QString text =
        opened == Opened::kNoApplication
            ? QStringLiteral(
                  "There is no application associated with PDF files. Please, install "
                  "a PDF reader to view the help.")
            : QStringLiteral("Unable to launch help file: ") + path;
    desktop::ShowMessageBox(QStringLiteral("Cannot Launch Help File"), text,
                            stelltext::kMbOk | desktop::kMbIconStop, owner);
}

}  // namespace console
