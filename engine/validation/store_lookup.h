#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "platform/crypt/certificate.h"
#include "platform/crypt/openssl_ptr.h"

// OpenSSL's view of the system certificate stores: an X509_LOOKUP method ("store-lookup") that
// answers a search by subject from the system stores, or from a list of certificates the lookup
// was given.
namespace engine {

inline constexpr unsigned long kNameTextFlags = 0x420000;  // XN_FLAG_SEP_CPLUS_SPC | FN_OID

X509_LOOKUP_METHOD* StoreLookupMethod();

// Replaces the lookup's own certificates by copies of these.
void StoreLookupSetCertificates(X509_LOOKUP* lookup,
                                const std::vector<platform::crypt::Certificate>& certificates);

// A name as X509_NAME_print_ex prints it with kNameTextFlags.
std::string NameText(const X509_NAME* name);

// A certificate valid now whose subject prints as `name_text`: from `list` when one is given,
// otherwise from the system stores (each store name in search order, each location in order).
platform::crypt::X509Ptr FindCertBySubjectText(
    const std::string& name_text, const std::vector<platform::crypt::Certificate>* list);

// A store whose only lookup is the store lookup with the given certificates; nullptr on failure.
X509_STORE* NewSystemStore(const std::vector<platform::crypt::Certificate>& certificates);

}  // namespace engine
