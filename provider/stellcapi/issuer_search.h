#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "common/settings/settings_lists.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"

namespace provider {

// The issuer of certificates[index], first hit wins: the next element when the caller passed a
// chain (CERT_VERIFY_REV_CHAIN_FLAG); the caller's pIssuerCert; the caller's rgCertStore in
// order; the system stores; the settings' IR-certificate store. None: the request goes without
// issuer.
std::optional<platform::crypt::Certificate> FindIssuerCertificate(
    std::span<const PCCERT_CONTEXT> certificates, size_t index,
    const platform::crypt::Certificate& subject, DWORD flags, const CERT_REVOCATION_PARA* para,
    const settings::IRCertStore* ir_certs);

}  // namespace provider
