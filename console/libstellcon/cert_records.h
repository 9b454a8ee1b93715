#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/cert_identity.h"
#include "console/libstellcon/stellcon.h"

// Certificate identities as the console's C interface hands them over and takes them back.
namespace stellcon {

// A record pointing into the identity's texts: it is valid while the identity lives unchanged.
// An empty text is the length 0.
StellconCertRecord ToRecord(const CertIdentity& identity);

// Hands each identity to the callback as a record, in order; 0 when there is no callback or it
// stopped the enumeration, else 1.
int32_t DeliverRecords(const std::vector<CertIdentity>& identities, StellconCertCallback callback);

// Length in UTF-16 units with the NUL, 0 for an empty text: how the interface reports texts.
int32_t TextLength(std::u16string_view text);

// A UTF-8 text from the interface; NULL reads as the empty text.
std::u16string FromAnsi(const char* text);

// The five texts in the interface's argument order: store, issuer, public key, serial, display
// name.
CertIdentity IdentityFromTexts(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name);

// Issuer, public key and serial are all given: the identity can name a certificate.
bool NamesACertificate(const CertIdentity& identity);

}  // namespace stellcon
