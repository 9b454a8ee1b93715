/*
 * Builds the "Add Trusted VA" dialog and its two ways of choosing a certificate. Each browse
 * button runs a helper (a file open dialog, or a store picker filled from `stores_`) and writes
 * the result into the public fields. OK and Cancel set WasCancel before closing. showEvent clears
 * the text box and disables OK at each programmatic opening, while SelectedCert, SelectedCertFile
 * and CertIsFile keep their values until a browse or Cancel changes them.
 */
#include "desktop/trust_cert_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "desktop/file_dialog.h"

namespace desktop {

std::optional<QString> ChooseCertificateFile(QWidget* owner) {
    // The filter is a list of description and pattern pairs, each part ended by a NUL, and one
    // more NUL closes the list.
    const QChar nul(u'\0');
    Cmdlg dialog;
    dialog.SetFilter(QStringLiteral("Certificate Files (*.cer)") + nul + QStringLiteral("*.cer") +
                     nul + QStringLiteral("All Files (*.*)") + nul + QStringLiteral("*.*") + nul +
                     nul);
    dialog.SethWnd(owner);
    // A dialog that failed leaves the choice as it was, like a cancelled one.
    if (dialog.ShowOpen() || dialog.CancelPressed())
        return std::nullopt;
    return dialog.FileName();
}

std::optional<CertIdentifier> ChooseStoreCertificate(const frmCertStoreNav::Fill& stores,
                                                     QWidget* owner) {
    // SelectedCert is read after exec whatever the dialog's result, so the picker itself decides
    // what a cancelled pick leaves there.
    frmCertStoreNav picker(stores, owner);
    picker.exec();
    return picker.SelectedCert;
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
    // OK is enabled only after a browse produced a choice, so accepting always leaves WasCancel
    // false with a choice in place.
    connect(btnOk, &QPushButton::clicked, this, [this] {
        WasCancel = false;
        accept();
    });
    // Cancel drops both kinds of choice, so a caller that ignores WasCancel still finds nothing
    // selected.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        SelectedCert.reset();
        SelectedCertFile.clear();
        WasCancel = true;
        reject();
    });
}

// Spontaneous show events, which come from the window system (for example, a restore after
// minimizing), keep the dialog's state. Only a show requested by the program resets it for a new
// choice.
void frmTrustCert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    WasCancel = true;
    btnOk->setEnabled(false);
    txtIssuerName->clear();
}

// A cancelled or failed file dialog returns early, leaving any earlier choice and the state of OK
// unchanged.
void frmTrustCert::BrowseFiles() {
    const auto file = ChooseCertificateFile(this);
    if (!file)
        return;
    txtIssuerName->setText(*file);
    SelectedCertFile = *file;
    SelectedCert.reset();
    CertIsFile = true;
    btnOk->setEnabled(true);
}

// The store result always replaces SelectedCert, so a store pick that returns nothing drops an
// earlier choice and disables OK. The text box changes only when a certificate came back.
void frmTrustCert::BrowseStores() {
    SelectedCert = ChooseStoreCertificate(stores_, this);
    SelectedCertFile.clear();
    CertIsFile = false;
    if (SelectedCert)
        txtIssuerName->setText(SelectedCert->displayName);
    btnOk->setEnabled(SelectedCert.has_value());
}

}  // namespace desktop
