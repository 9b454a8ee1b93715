#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

namespace ocspext {

// Whether `cert` is the issuer that the certificate id names: its subject name hash and its key
// hash, both with the id's hash algorithm. 1 match, 0 no match, -1 unknown hash algorithm.
int MatchIssuerId(X509* cert, const OCSP_CERTID* id);
// The same for the key hash alone.
int MatchIssuerKey(X509* cert, const OCSP_CERTID* id);
// The hash of the DER of `name` with the id's algorithm equals the id's issuerNameHash.
int MatchIssuerName(const X509_NAME* name, const OCSP_CERTID* id);

}  // namespace ocspext
