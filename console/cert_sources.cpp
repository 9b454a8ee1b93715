/*
 * Fills the certificate pickers through enumeration callbacks of the support library: each
 * callback finds the picker being filled and adds a store or a certificate to it.
 */
#include "console/cert_sources.h"

#include "console/library_calls.h"

namespace console {
namespace {

// Returns -1 whether or not a store picker is filling; without one, the record is ignored.
int32_t StoreCertificate(const StellconCertRecord* record) {
    if (desktop::frmCertStoreNav* picker = desktop::frmCertStoreNav::Filling())
        picker->AddCertificate(desktop::CertIdentifier::FromRecord(*record));
    return -1;
}

int32_t Store(const char16_t* name, int32_t length) {
    desktop::frmCertStoreNav* picker = desktop::frmCertStoreNav::Filling();
    if (picker == nullptr)
        return -1;
    const QString store = desktop::RecordText(name, length);
    picker->AddCertStore(store);
    // The store's certificates are enumerated at once, so StoreCertificate adds them right after
    // their store.
    STELLCON(EnumCertsInStoreA)(LibraryText(store).c_str(), StoreCertificate);
    return -1;
}

int32_t KeyCertificate(const StellconCertRecord* record) {
    if (desktop::frmPKCertNav* picker = desktop::frmPKCertNav::Filling())
        picker->AddCertificate(desktop::CertIdentifier::FromRecord(*record));
    return -1;
}

}  // namespace

desktop::frmCertStoreNav::Fill SystemStores() {
    return [] { STELLCON(EnumSystemStores)(Store); };
}

desktop::frmPKCertNav::Fill KeyCertificates() {
    return [] { return Succeeded(STELLCON(EnumPKCertsInStore)(KeyCertificate)); };
}

}  // namespace console
