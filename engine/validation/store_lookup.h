#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "platform/crypt/certificate.h"
#include "platform/crypt/openssl_ptr.h"

#include "engine/validation/validation_host.h"

// OpenSSL's view of the certificates a validation may chain to: an X509_LOOKUP method
// ("store-lookup") that answers a search by subject from the certificates it was given, then
// from the host's system stores, keeping only those valid at the host's time.
namespace engine {

X509_LOOKUP_METHOD* StoreLookupMethod();

// Replaces the lookup's certificates by copies of these and names the host it asks next.
void StoreLookupSetSource(X509_LOOKUP* lookup,
                          const std::vector<platform::crypt::Certificate>& certificates,
                          ValidationHost& host);

// A certificate valid at the host's time whose subject prints as `name_text`: from
// `certificates` first, then from the host's stores.
platform::crypt::X509Ptr FindCertBySubjectText(
    const std::string& name_text, const std::vector<platform::crypt::Certificate>& certificates,
    ValidationHost& host);

}  // namespace engine
