/*
 * Lists the certificates that have a private key, one name per row in a flat list. Each
 * non-spontaneous show clears the rows and runs fill_, during which Filling() returns this picker
 * so the enumeration callback can call AddCertificate; every row keeps its CertRows key in its
 * item data. Choosing a row looks that key up, sets SelectedCert and enables Select. When fill_ is
 * missing or returns false, a queued call rejects the picker and shows the box.
 */
#include "desktop/key_cert_picker.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "desktop/message_boxes.h"
#include "desktop/picker_frame.h"
#include "messages/message_box.h"

namespace desktop {
namespace {

// The CertRows key of each row, written in AddCertificate and read back in RowSelected.
constexpr int kRowKeyRole = Qt::UserRole;

// Shared by all pickers of this type; Rebuild saves and restores it, so a nested fill sees its own
// picker and the outer one gets it back.
frmPKCertNav* filling = nullptr;

}  // namespace

frmPKCertNav::frmPKCertNav(Fill fill, QWidget* parent) : QDialog(parent), fill_(std::move(fill)) {
    setObjectName(QStringLiteral("frmPKCertNav"));
    setWindowTitle(QStringLiteral("Select Certificate"));
    label = new QLabel(QStringLiteral("Select a certificate from the Certificate Store:"));
    lvCerts = new QTreeWidget;
    lvCerts->setObjectName(QStringLiteral("lvCerts"));
    lvCerts->setRootIsDecorated(false);
    lvCerts->setHeaderLabels({QStringLiteral("Certificate Name")});
    lvCerts->header()->setStretchLastSection(true);
    lvCerts->setMinimumSize(360, 240);
    const PickerButtons buttons = LayOutPicker(*this, label, lvCerts);
    btnSelect = buttons.select;
    btnCancel = buttons.cancel;

    connect(lvCerts, &QTreeWidget::itemSelectionChanged, this, &frmPKCertNav::RowSelected);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        SelectedCert.reset();
        reject();
    });
}

frmPKCertNav::~frmPKCertNav() {
    if (filling == this)
        filling = nullptr;
}

frmPKCertNav* frmPKCertNav::Filling() {
    return filling;
}

// Built once for each opening: Qt activates a window again after every box above it.
void frmPKCertNav::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        Rebuild();
}

void frmPKCertNav::Rebuild() {
    // Stops a second fill if a box raised during enumeration leads to another show.
    if (building_)
        return;
    building_ = true;
    SelectedCert.reset();
    lvCerts->clear();
    rows_.Clear();
    frmPKCertNav* const previous = filling;
    filling = this;
    // A missing fill_ counts the same as an enumeration that found nothing.
    const bool found = fill_ && fill_();
    filling = previous;
    // Select starts disabled after every fill until a row is chosen.
    btnSelect->setEnabled(false);
    building_ = false;
    if (!found) {
        // After the picker has closed, from the loop that shows it.
        QMetaObject::invokeMethod(this, &frmPKCertNav::NoCertificates, Qt::QueuedConnection);
    }
}

void frmPKCertNav::NoCertificates() {
    // reject ends the caller's modal exec before the box appears over the picker's owner.
    reject();
    ShowMessageBox(QStringLiteral("No Certs Found"),
                   QStringLiteral("No valid certificates for digital signing were found."),
                   stelltext::kMbOk, parentWidget());
}

void frmPKCertNav::AddCertificate(const CertIdentifier& cert) {
    auto* row = new QTreeWidgetItem(lvCerts, {cert.displayName});
    row->setData(0, kRowKeyRole, rows_.Add(cert));
}

void frmPKCertNav::RowSelected() {
    const QList<QTreeWidgetItem*> selected = lvCerts->selectedItems();
    if (selected.isEmpty())
        return;
    // Keys always end in a row number, so an item without key data (an empty string) finds no
    // certificate.
    if (auto cert = rows_.Find(selected.first()->data(0, kRowKeyRole).toString())) {
        SelectedCert = std::move(cert);
        btnSelect->setEnabled(true);
    }
}

}  // namespace desktop
