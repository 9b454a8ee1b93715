/*
 * Matches a certificate or a name against an OCSP certificate id. SplitId takes the id's name
 * hash, key hash and algorithm and resolves the algorithm to a digest. The name or public key is
 * hashed with that digest and compared byte for byte. An unusable id, an unknown algorithm or a
 * failed digest gives -1; a mismatch gives 0.
 */
#include "ocspext/cert_id_match.h"

#include <cstring>

namespace ocspext {
namespace {

struct IdParts {
    ASN1_OCTET_STRING* name_hash = nullptr;
    ASN1_OBJECT* algorithm = nullptr;
    ASN1_OCTET_STRING* key_hash = nullptr;
    const EVP_MD* md = nullptr;
};

bool SplitId(const OCSP_CERTID* id, IdParts* parts) {
    // A null id, or one whose parts cannot be read, fails before any digest is looked up.
    if (id == nullptr || OCSP_id_get0_info(&parts->name_hash, &parts->algorithm, &parts->key_hash,
                                           nullptr, const_cast<OCSP_CERTID*>(id)) != 1) {
        return false;
    }
    // An algorithm object that EVP does not know leaves md null, and every match then returns -1.
    parts->md = EVP_get_digestbyobj(parts->algorithm);
    return parts->md != nullptr;
}

bool SameBytes(const unsigned char* digest, unsigned int length, const ASN1_OCTET_STRING* hash) {
    // The length is checked first, so memcmp never reads past the shorter buffer. A null hash is
    // no match.
    return hash != nullptr && static_cast<unsigned int>(ASN1_STRING_length(hash)) == length &&
           std::memcmp(digest, ASN1_STRING_get0_data(hash), length) == 0;
}

}  // namespace

int MatchIssuerName(const X509_NAME* name, const OCSP_CERTID* id) {
    IdParts parts;
    if (!SplitId(id, &parts))
        return -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A null name counts like a digest failure: -1, not 0.
    if (name == nullptr || X509_NAME_digest(name, parts.md, digest, &length) != 1)
        return -1;
    return SameBytes(digest, length, parts.name_hash) ? 1 : 0;
}

int MatchIssuerKey(X509* cert, const OCSP_CERTID* id) {
    IdParts parts;
    if (!SplitId(id, &parts))
        return -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // X509_pubkey_digest hashes the subjectPublicKey bits without the algorithm, which is the form
    // a CertID's issuerKeyHash takes.
    if (X509_pubkey_digest(cert, parts.md, digest, &length) != 1)
        return -1;
    return SameBytes(digest, length, parts.key_hash) ? 1 : 0;
}

int MatchIssuerId(X509* cert, const OCSP_CERTID* id) {
    int name = MatchIssuerName(X509_get_subject_name(cert), id);
    // The key is hashed only after the name has matched; a name result of 0 or -1 is returned as
    // it is.
    if (name <= 0)
        return name;
    return MatchIssuerKey(cert, id);
}

}  // namespace ocspext
