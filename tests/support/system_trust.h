#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"
#include "tests/support/temp_root.h"

namespace stwtest {

// Puts the certificate of a DER file into the machine's "Root" store of the current root; false
// when the file is not a certificate or the store cannot take it. Needs the crypto layer linked.
inline bool TrustInMachineRoot(const std::filesystem::path& der_file) {
    const std::string der = ReadFileBytes(der_file);
    auto cert = platform::crypt::Certificate::FromDer(
        std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    auto store = platform::crypt::CertStore::OpenSystem(
        u"Root", platform::crypt::StoreLocation::kLocalMachine,
        platform::crypt::StoreOpen::kReadWrite);
    return cert.ok() && store.ok() && store->Add(*cert).ok();
}

}  // namespace stwtest
