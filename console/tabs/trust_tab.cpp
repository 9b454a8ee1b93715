/*
 * Builds the Trust tab, which has three parts: a list of explicitly trusted VA certificates with
 * Add and Remove, a three-way choice for untrusted responder certificates, and a two-way choice
 * for unknown responses. The tab does not keep the trusted list itself. Each Add or Remove goes
 * straight to the library, and the list is then rebuilt by enumerating the library through the
 * AddTrusted callback. The radio choices are read from and written to the working copy as integer
 * codes and a flag.
 */
#include "console/tabs/trust_tab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/cert_sources.h"
#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/message_boxes.h"
#include "desktop/trust_cert_dialog.h"
#include "messages/message_box.h"

namespace console {
namespace {

using Receiver = CallbackReceiver<TrustTab>;

// At 1440 twips per inch and 96 pixels per inch there are 15 twips to a pixel, so 7020 twips gives
// a minimum list width of 468 pixels.
constexpr int kTrustedListWidth = 7020 / 15;  // twips

// This enumeration callback receives no tab, so it finds the tab through Receiver::Current(). When
// there is none, the record is skipped. It returns -1, the true value of the -1/0 Boolean
// convention.
int32_t AddTrusted(const StellconCertRecord* record) {
    if (TrustTab* tab = Receiver::Current())
        tab->AddTrustedCert(desktop::CertIdentifier::FromRecord(*record));
    return -1;
}

}  // namespace

TrustTab::TrustTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    // The stretch factor 1 gives the trusted-certificates frame any extra height.
    layout->addWidget(BuildTrustedFrame(), 1);
    layout->addWidget(BuildUntrustedFrame());
    layout->addWidget(BuildUnknownFrame());
}

TrustTab::~TrustTab() = default;

QWidget* TrustTab::BuildTrustedFrame() {
    Frame3 = Frame("Explicitly Trusted VAs", "Frame3");
    Label8 = Explanation(
        "Specify the certificates which are explicitly trusted as Validation Authorities.",
        "Label8");
    lbTrustedCerts = Named<QTreeWidget>("lbTrustedCerts");
    // The list is flat, with no expand decorations.
    lbTrustedCerts->setRootIsDecorated(false);
    lbTrustedCerts->setMinimumWidth(kTrustedListWidth);
    btnTrustedCertAdd = Named<QPushButton>("btnTrustedCertAdd", QStringLiteral("Add..."));
    btnTrustedCertRemove = Named<QPushButton>("btnTrustedCertRemove", QStringLiteral("Remove"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnTrustedCertAdd);
    buttons->addWidget(btnTrustedCertRemove);
    buttons->addStretch(1);
    auto* layout = new QGridLayout(Frame3);
    layout->addWidget(Label8, 0, 0, 1, 2);
    layout->addWidget(lbTrustedCerts, 1, 0);
    layout->addLayout(buttons, 1, 1);
    // Remove becomes usable only through RowClicked, which also checks that the tab is enabled.
    connect(lbTrustedCerts, &QTreeWidget::itemClicked, this, &TrustTab::RowClicked);
    connect(btnTrustedCertAdd, &QPushButton::clicked, this, &TrustTab::AddClicked);
    connect(btnTrustedCertRemove, &QPushButton::clicked, this, &TrustTab::RemoveClicked);
    return Frame3;
}

QWidget* TrustTab::BuildUntrustedFrame() {
    QGroupBox* frame = Frame("Untrusted Responder Certificates");
    rbUntrustedReject =
        Named<QRadioButton>("rbUntrustedReject", QStringLiteral("Automatically reject"));
    rbUntrustedAccept =
        Named<QRadioButton>("rbUntrustedAccept", QStringLiteral("Automatically accept"));
    rbUntrustedVerify = Named<QRadioButton>(
        "rbUntrustedVerify", QStringLiteral("Allow client to attempt to validate certificate"));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(Explanation(
        "Specify how the client should deal with responder certificates that are not explicitly "
        "trusted and do not contain the \"id-pkix-ocsp-nocheck\" extension."));
    for (QRadioButton* option : {rbUntrustedReject, rbUntrustedAccept, rbUntrustedVerify}) {
        layout->addWidget(option);
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
    }
    return frame;
}

QWidget* TrustTab::BuildUnknownFrame() {
    QGroupBox* frame = Frame("Unknown Responses");
    rbTreatUnknownAsError = Named<QRadioButton>(
        "rbTreatUnknownAsError", QStringLiteral("Treat unknown responses as errors"));
    rbTreatUnknownAsUnknown = Named<QRadioButton>(
        "rbTreatUnknownAsUnknown", QStringLiteral("Treat unknown responses as unknown"));
    auto* options = new QHBoxLayout;
    options->addWidget(rbTreatUnknownAsError);
    options->addWidget(rbTreatUnknownAsUnknown);
    options->addStretch(1);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(Explanation(
        "An unknown response will allow applications to attempt to validate the certificate "
        "through other means.  Treating unknown responses as errors will halt validation "
        "instead."));
    layout->addLayout(options);
    for (QRadioButton* option : {rbTreatUnknownAsError, rbTreatUnknownAsUnknown})
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
    return frame;
}

void TrustTab::ClearTrustedCerts() {
    lbTrustedCerts->clear();
    // Clearing leaves nothing selected, so Remove stays disabled until a row is clicked again.
    btnTrustedCertRemove->setEnabled(false);
}

void TrustTab::ReloadTrustedCerts() {
    ClearTrustedCerts();
    // The receiver is set up with this tab before the enumeration starts, so AddTrusted can reach
    // AddTrustedCert. Each enumerated certificate becomes one row, in the library's order.
    Receiver receiver(this);
    STELLCON(EnumTrustedCerts)(AddTrusted);
}

// Keyed by position, not by the certificate's texts: two entries with equal texts are still two
// entries of the working copy, and each must stay removable at its own position.
void TrustTab::AddTrustedCert(const desktop::CertIdentifier& cert) {
    auto* row = new QTreeWidgetItem(lbTrustedCerts, {cert.displayName});
    // Stores the row's 0-based position; for example, the third row added gets 2. RemoveClicked
    // later passes that number to RemoveCertExA.
    row->setData(0, Qt::UserRole, lbTrustedCerts->topLevelItemCount() - 1);
    host_.MarkChanged();
}

void TrustTab::RowClicked() {
    // Remove is enabled only while the library reports the "Trust" tab as enabled and a row is
    // selected. If the tab is not enabled, the button keeps its current state.
    if (Succeeded(STELLCON(IsTabEnabledA)("Trust")))
        btnTrustedCertRemove->setEnabled(!lbTrustedCerts->selectedItems().isEmpty());
}

void TrustTab::AddClicked() {
    // The dialog is created on first use and reused after that, so it can keep its state between
    // opens.
    if (!trustCert)
        trustCert = std::make_unique<desktop::frmTrustCert>(SystemStores(), host_.Owner());
    trustCert->exec();
    if (trustCert->WasCancel)
        return;
    // Stays 0 when the dialog returns neither a file nor a store certificate, and Succeeded then
    // judges that 0.
    int32_t added = 0;
    if (trustCert->CertIsFile) {
        added = STELLCON(TrustCertFromFileA)(LibraryText(trustCert->SelectedCertFile).c_str());
    } else if (trustCert->SelectedCert) {
        const desktop::CertIdentifier& cert = *trustCert->SelectedCert;
        // A store certificate is passed as four texts, each converted with LibraryText: store,
        // issuer name, subject public key and serial number.
        added = STELLCON(TrustCertFromStoreExA)(
            LibraryText(cert.certStore).c_str(), LibraryText(cert.issuerName).c_str(),
            LibraryText(cert.subjectPublicKey).c_str(), LibraryText(cert.serialNumber).c_str());
    }
    if (Succeeded(added)) {
        // Rebuilding from the library makes the new row appear in the library's order, with
        // positions that match the library's.
        ReloadTrustedCerts();
        return;
    }
    desktop::ShowMessageBox(
        QStringLiteral("Error Trusting Certificate"),
        QStringLiteral("An error occurred adding the selected certificate to the list of Trusted "
                       "VAs."),
        stelltext::kMbOk | desktop::kMbIconExclamation, host_.Owner());
}

void TrustTab::RemoveClicked() {
    const QList<QTreeWidgetItem*> selected = lbTrustedCerts->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected row is removed. If the library reports failure, the list stays as
    // shown and nothing is marked changed.
    if (!Succeeded(STELLCON(RemoveCertExA)(selected.first()->data(0, Qt::UserRole).toInt())))
        return;
    // The reload renumbers the remaining rows from 0, so their stored positions match the list as
    // the library now enumerates it.
    ReloadTrustedCerts();
    host_.MarkChanged();
}

void TrustTab::ClearSettings() {
    // Reject is the cleared default. The unknown-response buttons are left unchanged here.
    rbUntrustedReject->setChecked(true);
    ClearTrustedCerts();
}

// A stored behaviour other than accept (1) or verify (2) shows, and is saved, as reject.
void TrustTab::LoadSettings() {
    switch (STELLCON(GetUntrustedCertBehavior)()) {
        case 1:
            rbUntrustedAccept->setChecked(true);
            break;
        case 2:
            rbUntrustedVerify->setChecked(true);
            break;
        default:
            rbUntrustedReject->setChecked(true);
            break;
    }
    ShowFlag(rbTreatUnknownAsUnknown, ~STELLCON(GetTreatUnknownAsError)());
    ShowFlag(rbTreatUnknownAsError, STELLCON(GetTreatUnknownAsError)());
    ReloadTrustedCerts();
}

void TrustTab::SaveSettings() {
    // Uses the same codes as LoadSettings: verify is 2, accept is 1, and reject, or no button
    // checked, is 0.
    const int32_t untrusted = rbUntrustedVerify->isChecked()   ? 2
                              : rbUntrustedAccept->isChecked() ? 1
                                                               : 0;
    STELLCON(SetUntrustedCertBehavior)(untrusted);
    // Only the error button is read, and FlagOf turns it into -1 or 0. The trusted list is not
    // written here, because Add and Remove have already changed it in the library.
    STELLCON(SetTreatUnknownAsError)(FlagOf(rbTreatUnknownAsError));
}

}  // namespace console
