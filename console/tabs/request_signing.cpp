// The request-signing controls of the General tab: the switch, the chosen certificate and the
// picker that chooses it.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/cert_sources.h"
#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/general_tab.h"

namespace console {

bool GeneralTab::ChooseSigningCert() {
    desktop::frmPKCertNav picker(KeyCertificates(), host_.Owner());
    picker.exec();
    if (!picker.SelectedCert)
        return false;
    signCert = picker.SelectedCert;
    txtSignCert->setText(signCert->displayName);
    return true;
}

void GeneralTab::SigningChanged() {
    if (!host_.LoadingSettings()) {
        if (cbSignRequests->isChecked()) {
            if (!ChooseSigningCert()) {
                cbSignRequests->setChecked(false);  // which runs this handler for the untick
                return;
            }
            host_.MarkChanged();
        } else if (STELLCON(GetRequestSigning)() != 0) {
            host_.MarkChanged();
        }
    }
    ShowSigningState();
}

void GeneralTab::ShowSigningState() {
    const bool on = cbSignRequests->isChecked();
    btnChooseSignCert->setEnabled(on);
    if (!on)
        txtSignCert->clear();
    // The window colour while a certificate may be chosen, the menu colour while not.
    QPalette palette = txtSignCert->palette();
    palette.setColor(QPalette::Base,
                     QApplication::palette().color(on ? QPalette::Base : QPalette::Window));
    txtSignCert->setPalette(palette);
}

}  // namespace console
