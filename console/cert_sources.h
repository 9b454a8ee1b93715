#pragma once

#include "desktop/cert_store_picker.h"
#include "desktop/key_cert_picker.h"

// The certificate pickers' contents, read from the support library.
namespace console {

// Every system store and its certificates (EnumSystemStores, EnumCertsInStoreA).
desktop::frmCertStoreNav::Fill SystemStores();
// The certificates with a usable private key (EnumPKCertsInStore).
desktop::frmPKCertNav::Fill KeyCertificates();

}  // namespace console
