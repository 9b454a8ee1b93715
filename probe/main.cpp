// The validation test tool: a list of certificates checked by hand through the system's
// revocation check, by way of its support library.
#include <QApplication>
#include <QStringList>

#include "desktop/message_boxes.h"
#include "desktop/trust_cert_dialog.h"
#include "probe/library_calls.h"
#include "probe/requestor_imports.h"
#include "probe/requestor_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(probe::kProgramTitle));
    desktop::InstallMessageBoxHandler();
    // One picker serves every choice and keeps its values between them.
    desktop::frmTrustCert picker(&probe::FillStorePicker);
    probe::frmRequestor window(QApplication::arguments().join(u' '),
                               [&picker](QWidget* owner, const QString& caption) {
                                   return probe::ChooseCertificate(picker, owner, caption);
                               });
    if (!window.Start())
        return 0;
    // The program lives as long as its window.
    window.exec();
    return 0;
}
