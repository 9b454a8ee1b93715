#include "desktop/trust_cert_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "desktop/file_dialog.h"

namespace desktop {

QString CertificateFileFilter() {
    return QStringLiteral("Certificate Files (*.cer)") + QChar(u'\0') + QStringLiteral("*.cer") +
           QChar(u'\0') + QStringLiteral("All Files (*.*)") + QChar(u'\0') + QStringLiteral("*.*") +
           QChar(u'\0') + QChar(u'\0');
}

frmTrustCert::frmTrustCert(frmCertStoreNav::Fill stores, QWidget* parent)
    : QDialog(parent), stores_(std::move(stores)) {
    setObjectName(QStringLiteral("frmTrustCert"));
    setWindowTitle(QStringLiteral("Add Trusted VA"));
    Label1 = new QLabel(QStringLiteral("Select Certificate:"));
    Label1->setObjectName(QStringLiteral("Label1"));
    txtIssuerName = new QLineEdit;
    txtIssuerName->setObjectName(QStringLiteral("txtIssuerName"));
    txtIssuerName->setEnabled(false);
    txtIssuerName->setMinimumWidth(3735 / 15);
    btnLoadCertFromFile = new QPushButton(QStringLiteral("Browse File System..."));
    btnLoadCertFromFile->setObjectName(QStringLiteral("btnLoadCertFromFile"));
    btnLoadCertFromStore = new QPushButton(QStringLiteral("Browse Certificate Store..."));
    btnLoadCertFromStore->setObjectName(QStringLiteral("btnLoadCertFromStore"));
    btnOk = new QPushButton(QStringLiteral("OK"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* choice = new QHBoxLayout;
    choice->addWidget(txtIssuerName, 1);
    choice->addWidget(btnLoadCertFromFile);
    choice->addWidget(btnLoadCertFromStore);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(choice);
    layout->addSpacing(24);
    layout->addLayout(buttons);

    connect(btnLoadCertFromFile, &QPushButton::clicked, this, &frmTrustCert::BrowseFiles);
    connect(btnLoadCertFromStore, &QPushButton::clicked, this, &frmTrustCert::BrowseStores);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        WasCancel = false;
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        SelectedCert.reset();
        SelectedCertFile.clear();
        WasCancel = true;
        reject();
    });
}

void frmTrustCert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    WasCancel = true;
    btnOk->setEnabled(false);
    txtIssuerName->clear();
}

void frmTrustCert::BrowseFiles() {
    Cmdlg dialog;
    dialog.SetFilter(CertificateFileFilter());
    dialog.SethWnd(this);
    // A dialog that failed leaves the choice as it was, like a cancelled one.
    if (dialog.ShowOpen() || dialog.CancelPressed())
        return;
    txtIssuerName->setText(dialog.FileName());
    SelectedCertFile = dialog.FileName();
    SelectedCert.reset();
    CertIsFile = true;
    btnOk->setEnabled(true);
}

void frmTrustCert::BrowseStores() {
    frmCertStoreNav picker(stores_, this);
    picker.exec();
    SelectedCert = picker.SelectedCert;
    SelectedCertFile.clear();
    CertIsFile = false;
    if (SelectedCert) {
        txtIssuerName->setText(SelectedCert->displayName);
        btnOk->setEnabled(true);
    } else {
        btnOk->setEnabled(false);
    }
}

}  // namespace desktop
