#include "engine/validation/store_lookup.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "platform/crypt/cert_store.h"
#include "platform/text.h"

namespace engine {
namespace {

using platform::crypt::Certificate;
using CertificateList = std::vector<Certificate>;

int NewItem(X509_LOOKUP* lookup) {
    auto list = std::make_unique<CertificateList>();
    if (X509_LOOKUP_set_method_data(lookup, list.get()) != 1)
        return 0;
    list.release();  // FreeItem frees it
    return 1;
}

void FreeItem(X509_LOOKUP* lookup) {
    std::unique_ptr<CertificateList> list(
        static_cast<CertificateList*>(X509_LOOKUP_get_method_data(lookup)));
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
    const auto* list = static_cast<const CertificateList*>(X509_LOOKUP_get_method_data(lookup));
    platform::crypt::X509Ptr found = FindCertBySubjectText(NameText(name), list);
    if (!found)
        return 0;
    // OpenSSL's lookups lend the certificate: the store keeps it and the answer borrows the
    // store's reference, which the caller takes a reference of its own on.
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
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
    return NameText(X509_get_subject_name(cert.x509())) == text;
}

}  // namespace

std::string NameText(const X509_NAME* name) {
    platform::crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameTextFlags) < 0)
        return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

X509_LOOKUP_METHOD* StoreLookupMethod() {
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

void StoreLookupSetCertificates(X509_LOOKUP* lookup, const CertificateList& certificates) {
    auto* list = static_cast<CertificateList*>(X509_LOOKUP_get_method_data(lookup));
    if (list != nullptr)
        *list = certificates;
}

platform::crypt::X509Ptr FindCertBySubjectText(const std::string& name_text,
                                               const CertificateList* list) {
    std::time_t now = std::time(nullptr);
    if (list != nullptr && !list->empty()) {
        for (const Certificate& cert : *list) {
            if (PrintsAs(cert, name_text) && cert.CompareTimeValidity(now) == 0)
                return platform::crypt::X509Ptr(cert.CopyX509().release());
        }
    }
    size_t equals = name_text.rfind('=');
    std::u16string search = platform::Utf8ToUtf16(
        equals == std::string::npos ? name_text : name_text.substr(equals + 1));
    for (std::u16string_view store_name : platform::crypt::kSearchStoreNames) {
        for (platform::crypt::StoreLocation location : platform::crypt::kSearchLocations) {
            auto store = platform::crypt::CertStore::OpenSystem(
                store_name, location, platform::crypt::StoreOpen::kReadOnlyExisting);
            if (!store)
                continue;
            for (const Certificate& cert : store->FindBySubjectString(search)) {
                if (!PrintsAs(cert, name_text))
                    continue;
                if (cert.CompareTimeValidity(now) == 0)
                    return platform::crypt::X509Ptr(cert.CopyX509().release());
                break;  // only the first match of a store counts
            }
        }
    }
    return nullptr;
}

X509_STORE* NewSystemStore(const CertificateList& certificates) {
    platform::crypt::X509StorePtr store(X509_STORE_new());
    if (!store)
        return nullptr;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), StoreLookupMethod());
    if (lookup == nullptr)
        return nullptr;
    StoreLookupSetCertificates(lookup, certificates);
    return store.release();
}

}  // namespace engine
