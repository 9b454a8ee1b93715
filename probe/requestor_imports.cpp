/*
 * Bridges the support library's enumerations to the store picker, and shows the shared certificate
 * picker for the window.
 */
#include "probe/requestor_imports.h"

#include "desktop/cert_identifier.h"
#include "desktop/cert_store_picker.h"
#include "desktop/trust_cert_dialog.h"
#include "probe/library_calls.h"

namespace probe {

int32_t StoreCallback(const char16_t* name, int32_t length) {
    const QString store = desktop::RecordText(name, length);
    if (desktop::frmCertStoreNav* picker = desktop::frmCertStoreNav::Filling())
        picker->AddCertStore(store);
    // Each store's certificates are enumerated right away, nested inside the store enumeration, so
    // they land in the picker after their store.
    STELLPROBE(EnumCertsInStoreA)(store.toStdString().c_str(), &CertCallback);
    // Always -1, so the store enumeration goes on after every store.
    return -1;
}

int32_t CertCallback(const StellprobeCertRecord* record) {
    if (record == nullptr)
        return -1;
    if (desktop::frmCertStoreNav* picker = desktop::frmCertStoreNav::Filling())
        picker->AddCertificate(desktop::CertIdentifier::FromRecord(*record));
    return -1;
}

void FillStorePicker() {
    STELLPROBE(EnumSystemStores)(&StoreCallback);
}

std::optional<ChosenCert> ChooseCertificate(desktop::frmTrustCert& picker, QWidget* owner,
                                            const QString& caption) {
    picker.setParent(owner, picker.windowFlags());
    picker.setWindowTitle(caption);
    picker.exec();
    // The picker outlives the owner's window: it must not be deleted with it.
    picker.setParent(nullptr, picker.windowFlags());
    // A cancelled picker gives no choice at all, whatever it still shows as selected.
    if (picker.WasCancel)
        return std::nullopt;
    ChosenCert chosen;
    chosen.isFile = picker.CertIsFile;
    chosen.file = picker.SelectedCertFile;
    // Without a selected store certificate, cert stays default-built.
    if (picker.SelectedCert)
        chosen.cert = *picker.SelectedCert;
    return chosen;
}

}  // namespace probe
