#include "desktop/cert_store_picker.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "desktop/picker_frame.h"

namespace desktop {
namespace {

constexpr char kRootText[] = "Certificate Stores";
// A certificate node carries its row key here; stores and the root carry none, so that no
// store name can ever match a certificate's row.
constexpr int kRowKeyRole = Qt::UserRole;

frmCertStoreNav* filling = nullptr;

}  // namespace

frmCertStoreNav::frmCertStoreNav(Fill fill, QWidget* parent)
    : QDialog(parent), fill_(std::move(fill)) {
    setObjectName(QStringLiteral("frmCertStoreNav"));
    setWindowTitle(QStringLiteral("Select Certificate"));
    label = new QLabel(QStringLiteral("Select a certificate from the Certificate Store:"));
    tvCertStores = new QTreeWidget;
    tvCertStores->setObjectName(QStringLiteral("tvCertStores"));
    tvCertStores->setHeaderHidden(true);
    tvCertStores->setMinimumSize(360, 300);
    const PickerButtons buttons = LayOutPicker(*this, label, tvCertStores);
    btnSelect = buttons.select;
    btnCancel = buttons.cancel;

    connect(tvCertStores, &QTreeWidget::itemSelectionChanged, this, &frmCertStoreNav::NodeSelected);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        SelectedCert.reset();
        reject();
    });
}

frmCertStoreNav::~frmCertStoreNav() {
    if (filling == this)
        filling = nullptr;
}

frmCertStoreNav* frmCertStoreNav::Filling() {
    return filling;
}

// Built once for each opening. Qt activates a window again after every box above it, so
// building on activation would throw away the user's place in the tree.
void frmCertStoreNav::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        Rebuild();
}

void frmCertStoreNav::Rebuild() {
    if (building_)
        return;
    building_ = true;
    SelectedCert.reset();
    tvCertStores->clear();
    rows_.Clear();
    rootNode = new QTreeWidgetItem(tvCertStores, {QString::fromLatin1(kRootText)});
    rootNode->setExpanded(true);
    frmCertStoreNav* const previous = filling;
    filling = this;
    if (fill_)
        fill_();
    filling = previous;
    building_ = false;
}

void frmCertStoreNav::AddCertStore(const QString& name) {
    new QTreeWidgetItem(rootNode, {name});
}

void frmCertStoreNav::AddCertificate(const CertIdentifier& cert) {
    // Only stores hold certificates: a certificate whose display name equals a store name is
    // no place for another certificate.
    for (int i = 0; i < rootNode->childCount(); ++i) {
        QTreeWidgetItem* store = rootNode->child(i);
        if (store->text(0) == cert.certStore) {
            auto* node = new QTreeWidgetItem(store, {cert.displayName});
            node->setData(0, kRowKeyRole, rows_.Add(cert));
            return;
        }
    }
}

void frmCertStoreNav::NodeSelected() {
    const QList<QTreeWidgetItem*> selected = tvCertStores->selectedItems();
    if (selected.isEmpty())
        return;
    const QVariant key = selected.first()->data(0, kRowKeyRole);
    if (!key.isValid())
        return;
    if (auto cert = rows_.Find(key.toString()))
        SelectedCert = std::move(cert);
}

}  // namespace desktop
