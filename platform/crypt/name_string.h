#pragma once

#include <openssl/x509.h>

#include <span>
#include <string>

#include "platform/crypt/certificate.h"

// Names rendered as CryptoAPI's CertNameToStr renders them, because settings, logs and the
// subject search compare these texts.
namespace platform::crypt {

// CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG: "CN=Leaf, O=Org, C=DE"; RDNs last to first
// joined by ", ", the attributes of one RDN by " + ", keys from CryptoAPI's table (others as
// "OID.1.2.3"), values quoted when they need it.
std::u16string X500NameString(const X509_NAME* name);
// The same for an encoded Name; fails on bad or trailing bytes.
Result<std::u16string> X500NameString(std::span<const uint8_t> name_der);
// CERT_SIMPLE_NAME_STR: the values only, in encoded order, as the subject-string search uses.
std::u16string SimpleNameString(const X509_NAME* name);

// The display name of a certificate: the first "CN=" value of the subject's X.500 string (up to
// the closing quote when quoted, else up to the next ','), or the whole string without one.
std::u16string DisplayName(const Certificate& cert);

}  // namespace platform::crypt
