// stwcheck: asks CertVerifyRevocation whether certificate files are revoked and prints the
// revocation status block.

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"
#include "platform/crypt/search_stores.h"
#include "platform/text.h"

namespace {

// Printed on stdout for --help and on stderr for every usage error.
constexpr const char* kUsage =
    "usage: stwcheck [--user NAME] [--issuer FILE] [--chain] [STORE...] CERT...\n"
    "\n"
    "Checks the certificates (PEM or DER files) through CertVerifyRevocation and prints the\n"
    "revocation status block in words and numbers.\n"
    "  --user NAME   check in the name of NAME (revocation type 42), e.g. SYSTEM\n"
    "  --issuer FILE the issuer of the certificates (pIssuerCert)\n"
    "  --chain       the certificates form a chain, each issued by the next\n"
    "Stores where issuers are looked for (rgCertStore), in the order given:\n"
    "  --memory-store FILE  a memory store filled with the certificates of FILE\n"
    "  --file-store FILE    a file store opened on FILE\n"
    "  --system-store NAME  the calling user's system store NAME\n"
    "Exit status: 0 all good, 1 a certificate is revoked, 2 no answer or another error,\n"
    "64 bad usage.\n";

// Exit codes as the usage text lists them. main maps a revoked answer to 1 and every other failed
// check to 2.
constexpr int kExitGood = 0;
constexpr int kExitRevoked = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;
// Larger files are not certificates.
constexpr long kMaxCertificateFile = 1024 * 1024;
// Longer issuer chains than this are not followed.
constexpr int kMaxChainDepth = 8;

// These deleters let unique_ptr release CryptoAPI contexts and stores and OpenSSL objects.
struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;
struct StoreClose {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

// DER as it is, or the first PEM certificate of the file converted to DER.
std::optional<std::vector<uint8_t>> ReadCertificateFile(const std::string& file) {
    // The whole file is read through a BIO. Once it grows past kMaxCertificateFile bytes the
    // result is nullopt.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "rb"));
    if (!bio)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    int got = 0;
    while ((got = BIO_read(bio.get(), chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > static_cast<size_t>(kMaxCertificateFile))
            return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Without a PEM header the bytes come back unchanged. CertCreateCertificateContext in
    // LoadContext then decides whether they are a certificate.
    if (text.find("-----BEGIN") == std::string_view::npos)
        return bytes;
    std::unique_ptr<BIO, BioFree> memory(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Only the first PEM certificate is read. A PEM file without one gives nullopt.
    std::unique_ptr<X509, X509Free> cert(
        memory ? PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        return std::nullopt;
    unsigned char* der = nullptr;
    // i2d_X509 allocates the buffer because der starts null. The bytes are copied out and the
    // buffer is freed with OPENSSL_free.
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0)
        return std::nullopt;
    std::vector<uint8_t> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Returns null, after a message on stderr, when the file gives no bytes or the bytes do not parse
// as a certificate.
ContextPtr LoadContext(const std::string& file) {
    const auto der = ReadCertificateFile(file);
    if (!der) {
        std::fprintf(stderr, "stwcheck: cannot read a certificate from %s\n", file.c_str());
        return nullptr;
    }
    ContextPtr context(CertCreateCertificateContext(X509_ASN_ENCODING, der->data(),
                                                    static_cast<DWORD>(der->size())));
    if (!context)
        std::fprintf(stderr, "stwcheck: %s is not a certificate (error 0x%08" PRIX32 ")\n",
                     file.c_str(), CryptGetLastError());
    return context;
}

// A store handle as an application makes one: kind is the option that named it.
StorePtr OpenStore(std::string_view kind, const std::string& argument) {
    const std::u16string name = platform::Utf8ToUtf16(argument);
    StorePtr store;
    // A memory store that holds only the file's certificate. If that certificate cannot be read or
    // added, the store is discarded and the caller sees null.
    if (kind == "--memory-store") {
        store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        const auto der = ReadCertificateFile(argument);
        if (store &&
            (!der || !CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der->data(),
                                                       static_cast<DWORD>(der->size()),
                                                       CERT_STORE_ADD_USE_EXISTING, nullptr)))
            store.reset();
    } else if (kind == "--file-store") {
        store.reset(CertOpenStore(CERT_STORE_PROV_FILENAME_W, 0, 0, CERT_STORE_READONLY_FLAG,
                                  name.c_str()));
    } else {
        // Any other kind, which main passes only for --system-store, opens the current user's
        // system store read-only.
        store.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                                  name.c_str()));
    }
    // Every kind reports failure the same way, and main exits with kExitFailed on a null store.
    if (!store)
        std::fprintf(stderr, "stwcheck: cannot open the store %s (error 0x%08" PRIX32 ")\n",
                     argument.c_str(), CryptGetLastError());
    return store;
}

// The first issuer of `cert` in the caller's stores, as the provider looks for it.
std::optional<platform::crypt::Certificate> IssuerInStores(
    const std::vector<StorePtr>& stores, const platform::crypt::Certificate& cert) {
    const auto& der = cert.der();
    // CERT_FIND_ISSUER_OF needs a subject context, so one is built from the certificate's DER.
    ContextPtr subject(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                    static_cast<DWORD>(der.size())));
    // Stores are searched in the order their options were given. The first match that converts to
    // a Certificate wins.
    for (const auto& store : stores) {
        ContextPtr found(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                    CERT_FIND_ISSUER_OF, subject.get(), nullptr));
        if (!found)
            continue;
        if (auto issuer = platform::crypt::Certificate::FromContext(found.get()))
            return *issuer;
    }
    return std::nullopt;
}

const char* ErrorWords(DWORD error) {
    // Zero stands for success; main prints it whenever CertVerifyRevocation returns TRUE.
    switch (error) {
        case 0:
            return "good (not revoked)";
        case CRYPT_E_REVOKED:
            return "revoked";
        case CRYPT_E_NO_REVOCATION_CHECK:
            return "unknown (no revocation check)";
        case CRYPT_E_NO_REVOCATION_DLL:
            return "no revocation provider";
        case CRYPT_E_REVOCATION_OFFLINE:
            return "revocation server offline";
        case E_INVALIDARG:
            return "invalid argument";
        default:
            return "other error";
    }
}

// CryptoAPI's CRL reason codes.
const char* ReasonWords(DWORD reason) {
    // Code 7 has no entry and falls through to other.
    switch (reason) {
        case 0:
            return "unspecified";
        case 1:
            return "key compromise";
        case 2:
            return "CA compromise";
        case 3:
            return "affiliation changed";
        case 4:
            return "superseded";
        case 5:
            return "cessation of operation";
        case 6:
            return "certificate hold";
        case 8:
            return "remove from CRL";
        default:
            return "other";
    }
}

// The subject of a certificate as one line ("CN=..., O=...").
std::string SubjectText(const platform::crypt::Certificate& cert) {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    // Without ASN1_STRFLGS_ESC_MSB, UTF-8 names print as they are instead of having bytes above
    // 0x7F escaped.
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(cert.x509()), 0,
                                   XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "?";
    char* text = nullptr;
    // The memory BIO's data is not NUL-terminated, so its length is taken along with the pointer.
    const long length = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<size_t>(length));
}

// True when any certificate in any of the stores is the same as cert.
bool HeldBy(const std::vector<platform::crypt::CertStore>& stores,
            const platform::crypt::Certificate& cert) {
    for (const auto& store : stores) {
        for (const auto& held : store.Certificates()) {
            if (held.SameAs(cert))
                return true;
        }
    }
    return false;
}

// Why the certificate's issuers do not lead to a certificate the caller trusts (one that a
// "Root" store holds, the machine's or the caller's own), or nothing when they do. Issuers are
// looked for as the check looks for them: the given one, the caller's stores, then the system
// stores.
std::optional<std::string> UntrustedChain(const platform::crypt::Certificate& cert,
                                          const std::optional<platform::crypt::Certificate>& given,
                                          const std::vector<StorePtr>& callers_stores) {
    namespace crypt = platform::crypt;
    std::vector<crypt::CertStore> roots;
    // Only Root stores that already exist are opened. A location without one is left out.
    for (auto location :
         {crypt::StoreLocation::kLocalMachine, crypt::StoreLocation::kCurrentUser}) {
        auto store =
            crypt::CertStore::OpenSystem(u"Root", location, crypt::StoreOpen::kReadOnlyExisting);
        if (store)
            roots.push_back(*store);
    }
    const std::vector<crypt::CertStore> stores = crypt::SearchOrderStores();
    crypt::Certificate current = cert;
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        // Trust is checked before self-issuance, so a self-signed root held in a Root store ends
        // the walk as trusted. Example: for leaf, intermediate and a trusted root, depth 2 finds
        // the root and returns nothing.
        if (HeldBy(roots, current))
            return std::nullopt;
        // A self-issued certificate that no Root store holds ends the walk, since there is no
        // further issuer to follow.
        if (crypt::IsIssuerOf(current, current))
            return "its root \"" + SubjectText(current) + "\" is in no Root store";
        std::optional<crypt::Certificate> issuer;
        // Issuers are tried in this order: the --issuer certificate if it issued current, then the
        // caller's stores, then the stores from SearchOrderStores in order.
        if (given && crypt::IsIssuerOf(*given, current))
            issuer = given;
        if (!issuer)
            issuer = IssuerInStores(callers_stores, current);
        for (size_t i = 0; !issuer && i < stores.size(); ++i)
            issuer = stores[i].FindIssuerOf(current);
        if (!issuer)
            return "the issuer of \"" + SubjectText(current) + "\" is in no certificate store";
        current = *issuer;
    }
    // Reached only after kMaxChainDepth steps that found neither a trusted nor a self-issued
    // certificate.
    return "it is longer than " + std::to_string(kMaxChainDepth) + " certificates";
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> user;
    std::optional<std::string> issuer_file;
    bool chain = false;
    std::vector<std::string> files;
    std::vector<StorePtr> stores;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but comes last falls through to the usage-error branch
        // below.
        if ((arg == "--user" || arg == "--issuer") && i + 1 < argc) {
            (arg == "--user" ? user : issuer_file) = argv[++i];
        } else if ((arg == "--memory-store" || arg == "--file-store" || arg == "--system-store") &&
                   i + 1 < argc) {
            // Stores are opened during parsing, in the order given. The first store that fails to
            // open ends the program.
            stores.push_back(OpenStore(arg, argv[++i]));
            if (!stores.back())
                return kExitFailed;
        } else if (arg == "--chain") {
            chain = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitGood;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    // owned keeps each context alive until exit. contexts holds the raw pointers the API takes, in
    // file order, so dwIndex maps back to a file name.
    std::vector<ContextPtr> owned;
    std::vector<PCCERT_CONTEXT> contexts;
    for (const auto& file : files) {
        owned.push_back(LoadContext(file));
        if (!owned.back())
            return kExitFailed;
        contexts.push_back(owned.back().get());
    }
    ContextPtr issuer;
    // cbSize must be set, but the struct is passed only when with_para holds.
    CERT_REVOCATION_PARA para{};
    para.cbSize = sizeof para;
    if (issuer_file) {
        issuer = LoadContext(*issuer_file);
        if (!issuer)
            return kExitFailed;
        para.pIssuerCert = issuer.get();
    }
    std::vector<HCERTSTORE> store_handles;
    store_handles.reserve(stores.size());
    for (const auto& store : stores)
        store_handles.push_back(store.get());
    // Without store options, rgCertStore points at an empty vector and the count is zero.
    para.cCertStore = static_cast<DWORD>(store_handles.size());
    para.rgCertStore = store_handles.data();
    // Without --issuer or a store option the call gets a null parameter block.
    const bool with_para = issuer || !stores.empty();

    // user_name must outlive the call, because the record points into it.
    const std::u16string user_name = user ? platform::Utf8ToUtf16(*user) : std::u16string();
    STWK_USER_REVOCATION_RECORD record{user_name.c_str(), static_cast<DWORD>(contexts.size()),
                                       contexts.data()};
    CERT_REVOCATION_STATUS status{};
    status.cbSize = sizeof status;
    // --user selects the revocation type that the usage text calls 42. Its context list is the
    // record rather than the certificates.
    const DWORD rev_type = user ? STWK_USER_REVOCATION_TYPE : CERT_CONTEXT_REVOCATION_TYPE;
    // CryptoAPI passes contexts as an array of untyped pointers.
    std::vector<void*> untyped;
    untyped.reserve(contexts.size());
    for (PCCERT_CONTEXT context : contexts)
        untyped.push_back(const_cast<CERT_CONTEXT*>(context));
    // For the user type the list argument is the record's address, while the count still gives the
    // number of certificates.
    void** list = user ? reinterpret_cast<void**>(&record) : untyped.data();
    // CERT_VERIFY_REV_CHAIN_FLAG has each certificate checked with the next one as its issuer,
    // which matches --chain.
    const BOOL ok = CertVerifyRevocation(
        X509_ASN_ENCODING, rev_type, static_cast<DWORD>(contexts.size()), list,
        chain ? CERT_VERIFY_REV_CHAIN_FLAG : 0, with_para ? &para : nullptr, &status);

    std::printf("result: %s\n", ok ? "TRUE" : "FALSE");
    // dwIndex names the certificate the answer refers to. An index beyond the files prints -.
    std::printf("dwIndex: %" PRIu32 " (%s)\n", status.dwIndex,
                status.dwIndex < files.size() ? files[status.dwIndex].c_str() : "-");
    // On success, 0 and its words are printed whatever dwError holds.
    std::printf("dwError: 0x%08" PRIX32 " %s\n", ok ? 0u : status.dwError,
                ok ? ErrorWords(0) : ErrorWords(status.dwError));
    // The reason is put into words only for a revoked answer.
    std::printf("dwReason: %" PRIu32 " %s\n", status.dwReason,
                !ok && status.dwError == CRYPT_E_REVOKED ? ReasonWords(status.dwReason) : "-");
    std::printf("fHasFreshnessTime: %" PRId32 "\n", status.fHasFreshnessTime);
    std::printf("dwFreshnessTime: %" PRIu32 " seconds\n", status.dwFreshnessTime);
    // A check answers "unknown" for a certificate whose issuers the machine does not trust.
    const PCCERT_CONTEXT checked = contexts[status.dwIndex < contexts.size() ? status.dwIndex : 0];
    auto checked_cert = platform::crypt::Certificate::FromContext(checked);
    std::optional<platform::crypt::Certificate> given;
    if (issuer) {
        if (auto cert = platform::crypt::Certificate::FromContext(issuer.get()))
            given = *cert;
    }
    // The trust hint is only an extra line of output and does not change the exit status.
    if (checked_cert) {
        if (auto why = UntrustedChain(*checked_cert, given, stores)) {
            std::printf(
                "issuer chain: not trusted (%s); trust its certificate authority and "
                "check again\n",
                why->c_str());
        }
    }
    if (ok)
        return kExitGood;
    // Only CRYPT_E_REVOKED gives 1. Offline servers, unknown status and every other error give 2.
    return status.dwError == CRYPT_E_REVOKED ? kExitRevoked : kExitFailed;
}
