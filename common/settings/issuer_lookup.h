#pragma once

#include <optional>

#include "common/cert_identity.h"
#include "common/settings/settings_lists.h"

// The certificate that an identity names, searched in the system stores as the calling thread's
// user; none when no store holds it.
std::optional<CertBlob> FindIssuerCertificate(const CertIdentity& identity);
