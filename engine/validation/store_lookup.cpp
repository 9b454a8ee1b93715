/*
 * Plugs a custom X509_LOOKUP method into OpenSSL. NewItem attaches a LookupSource to each lookup,
 * and StoreLookupSetSource fills it with certificates and a host. GetBySubject answers a subject
 * search through FindCertBySubjectText, adds the match to the lookup's store and answers with the
 * store's entry. FreeItem deletes the source, and the method object is built once and shared by
 * every lookup.
 */
#include "engine/validation/store_lookup.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <optional>

#include "common/cert/cert_lookup.h"

namespace engine {
namespace {

using platform::crypt::Certificate;
using CertificateList = std::vector<Certificate>;

// What a lookup answers from: its own certificates first, then the host's stores.
struct LookupSource {
    CertificateList certificates;
    ValidationHost* host = nullptr;  // none until the source is set
};

int NewItem(X509_LOOKUP* lookup) {
    auto source = std::make_unique<LookupSource>();
    // If attaching fails, the unique_ptr still owns the source and frees it.
    if (X509_LOOKUP_set_method_data(lookup, source.get()) != 1)
        return 0;
    source.release();  // FreeItem frees it
    return 1;
}

void FreeItem(X509_LOOKUP* lookup) {
    std::unique_ptr<LookupSource> source(
        static_cast<LookupSource*>(X509_LOOKUP_get_method_data(lookup)));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

int GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* object) {
    if (name == nullptr)
        return 0;
    if (type != X509_LU_X509) {
        ERR_raise_data(ERR_LIB_X509, X509_R_WRONG_LOOKUP_TYPE, "GET_CERT_BY_SUBJECT");
        return 0;
    }
    const auto* source = static_cast<const LookupSource*>(X509_LOOKUP_get_method_data(lookup));
    // Until StoreLookupSetSource names a host, every search misses.
    if (source == nullptr || source->host == nullptr)
        return 0;
    platform::crypt::X509Ptr found =
        FindCertBySubjectText(common::NameText(name), source->certificates, *source->host);
    if (!found)
        return 0;
    // OpenSSL's lookups lend the certificate: the store keeps it and the answer borrows the
    // store's reference, which the caller takes a reference of its own on.
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    // found is freed on return, so the answer is taken from the store's own entry, looked up again
    // by subject under the store's lock.
    if (store == nullptr || X509_STORE_add_cert(store, found.get()) != 1)
        return 0;
    if (X509_STORE_lock(store) != 1)
        return 0;
    X509_OBJECT* kept =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* cert = kept != nullptr ? X509_OBJECT_get0_X509(kept) : nullptr;
    int answered = cert != nullptr && X509_OBJECT_set1_X509(object, cert) == 1 ? 1 : 0;
    if (answered == 1)
        X509_free(cert);
    X509_STORE_unlock(store);
    return answered;
}

bool PrintsAs(const Certificate& cert, const std::string& text) {
    return common::NameText(X509_get_subject_name(cert.x509())) == text;
}

}  // namespace

X509_LOOKUP_METHOD* StoreLookupMethod() {
    // Built once on first call, even when called concurrently; a failed allocation stays nullptr
    // for every later call.
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* made =
            X509_LOOKUP_meth_new("Load cert from Microsoft certificate store");
        if (made != nullptr) {
            X509_LOOKUP_meth_set_new_item(made, NewItem);
            X509_LOOKUP_meth_set_free(made, FreeItem);
            X509_LOOKUP_meth_set_get_by_subject(made, GetBySubject);
        }
        return made;
    }();
    return method;
}

void StoreLookupSetSource(X509_LOOKUP* lookup, const CertificateList& certificates,
                          ValidationHost& host) {
    auto* source = static_cast<LookupSource*>(X509_LOOKUP_get_method_data(lookup));
    if (source != nullptr)
        *source = LookupSource{certificates, &host};
}

platform::crypt::X509Ptr FindCertBySubjectText(const std::string& name_text,
                                               const CertificateList& list, ValidationHost& host) {
    const std::time_t now = static_cast<std::time_t>(host.Now());
    for (const Certificate& cert : list) {
        // The given list is searched first, in order, and its first match valid at the host's time
        // wins; the host's stores are asked only when none matches.
        if (PrintsAs(cert, name_text) && cert.CompareTimeValidity(now) == 0)
            return cert.CopyX509();
    }
    std::optional<Certificate> found = host.FindBySubjectText(name_text);
    return found ? found->CopyX509() : nullptr;
}

}  // namespace engine
