#include "engine/validation/validation_driver.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "engine/validation/message_ids.h"
#include "engine/validation/ocsp_client.h"
#include "engine/validation/status_mapping.h"
#include "engine/validation/store_lookup.h"
#include "engine/validation/validation_cache.h"
#include "ocspext/openssl_ptr.h"
#include "platform/crypt/name_string.h"
#include "platform/text.h"

namespace engine {
namespace {

using platform::crypt::Bytes;
using platform::crypt::Certificate;

class PolicyHasher {
  public:
    PolicyHasher() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void Add(const void* data, size_t size) {
        uint64_t length = size;
        ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), &length, sizeof length) == 1 &&
              EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    }
    void Add(uint32_t value) { Add(&value, sizeof value); }
    void Add(const std::u16string& text) { Add(text.data(), text.size() * sizeof(char16_t)); }
    Bytes Finish() {
        Bytes digest(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1)
            return {};
        digest.resize(size);
        return digest;
    }

  private:
    ocspext::MdCtxPtr ctx_;
    bool ok_ = false;
};

// The message table's words for the codes.
const char* CodeWord(uint32_t code) {
    switch (code) {
        case kResultGood:
            return "Good";
        case kResultUnknown:
            return "Unknown";
        case kResultRevoked:
            return "Revoked";
        case kResultError:
            return "Error";
        default:
            return "Invalid return code";
    }
}

// The CRL's word where the OCSP answer was unknown or failed; the code unchanged otherwise.
uint32_t ConsultCrl(CRLIndex& crl, X509* subject, X509* issuer, uint32_t code,
                    ValidationResult& result) {
    if (!crl.IsSignatureVerified() && !crl.VerifySignature(issuer))
        return code;
    CRLLookup lookup = crl.Contains(subject, static_cast<int64_t>(std::time(nullptr)));
    if (lookup == CRLLookup::kNotUsable)
        return code;
    uint32_t decided = lookup == CRLLookup::kListed ? kResultRevoked : kResultGood;
    result.code = decided;
    result.flags |= result_flags::kFromCachedCrl;
    return decided;
}

}  // namespace

Bytes ResponsePolicyDigest(const ValidationContext& context, const ValidationInputs& inputs) {
    PolicyHasher hasher;
    // What is accepted.
    hasher.Add(context.untrusted_behavior);
    hasher.Add(static_cast<uint32_t>(inputs.trusted_vas.size()));
    for (const Bytes& va : inputs.trusted_vas)
        hasher.Add(va.data(), va.size());
    hasher.Add(context.max_responder_skew);
    hasher.Add(context.enable_nonce ? 1u : 0u);
    hasher.Add(context.enable_packed_crl ? 1u : 0u);
    hasher.Add(inputs.enable_crl_caching ? 1u : 0u);
    // Whom it is asked of, and how.
    hasher.Add(static_cast<uint32_t>(inputs.mapped_responders.size()));
    for (const std::u16string& url : inputs.mapped_responders)
        hasher.Add(url);
    hasher.Add(context.enable_aia ? 1u : 0u);
    hasher.Add(context.use_default_responder ? 1u : 0u);
    if (context.use_default_responder)
        hasher.Add(context.default_responder_url);
    hasher.Add(context.use_proxy ? 1u : 0u);
    if (context.use_proxy) {
        hasher.Add(context.proxy_host_port);
        hasher.Add(context.proxy_credential.data(), context.proxy_credential.size());
    }
    hasher.Add(context.enable_request_signing ? 1u : 0u);
    if (context.enable_request_signing)
        hasher.Add(inputs.signing_certificate);
    return hasher.Finish();
}

bool IssuerSignedSubject(const Certificate& subject, const Certificate& issuer) {
    X509* subject_x509 = const_cast<X509*>(subject.x509());
    X509* issuer_x509 = const_cast<X509*>(issuer.x509());
    if (X509_check_issued(issuer_x509, subject_x509) != X509_V_OK)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer_x509);
    bool verified = key != nullptr && X509_verify(subject_x509, key) == 1;
    ERR_clear_error();
    return verified;
}

uint32_t ValidateWithContext(const Certificate& subject, const Certificate& issuer,
                             CERT_REVOCATION_STATUS* status, ValidationUserContext* user,
                             ValidationContext& context, const ValidationInputs& inputs,
                             ValidationResult& result) {
    bool use_cache = context.enable_cache && context.max_cache_life > 0;
    Bytes policy;
    uint32_t key = 0;
    if (use_cache) {
        context.Log(kClassDebug, msg::kCheckingCache);
        policy = ResponsePolicyDigest(context, inputs);
        uint32_t cached_return = 0;
        CacheQuery query{subject.der(), issuer.der(), policy};
        if (!policy.empty() &&
            ValidationCache::Instance().Lookup(query, context.max_cache_life, status, &result,
                                               &cached_return, &key) == 1) {
            context.Log(kClassDebug, msg::kCacheHit);
            result.flags |= result_flags::kFromCache;
            return cached_return;
        }
    }
    if (inputs.cache_only != 0)
        return 0;

    // The issuer came with the request: it is believed only once it has signed the subject.
    if (!IssuerSignedSubject(subject, issuer)) {
        context.Log(kClassError, msg::kIssuerNotFound,
                    {platform::Utf16ToUtf8(platform::crypt::DisplayName(subject))});
        result.code = kResultUnknown;
        result.flags |= result_flags::kIssuerNotFound;
        status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
        status->dwReason = 0;
        if (status->cbSize >= kStatusSizeWithFreshness) {
            status->fHasFreshnessTime = FALSE;
            status->dwFreshnessTime = 0;
        }
        return 0;
    }

    ocspext::X509StorePtr store(X509_STORE_new());
    if (!store) {
        context.Log(kClassError, msg::kStoreInitFailed);
    } else {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), StoreLookupMethod());
        if (lookup == nullptr)
            context.Log(kClassError, msg::kLookupAddFailed);
        else
            StoreLookupSetCertificates(lookup, {issuer});
        context.store = std::move(store);
    }
    if (inputs.prepare_request)
        inputs.prepare_request(context);

    for (const std::u16string& url : inputs.mapped_responders)
        context.Log(kClassDebug, msg::kMappedResponder, {platform::Utf16ToUtf8(url)});

    platform::crypt::X509Ptr subject_x509 = subject.CopyX509();
    platform::crypt::X509Ptr issuer_x509 = issuer.CopyX509();

    std::shared_ptr<CRLIndex> crl;
    if (inputs.enable_crl_caching && user != nullptr)
        crl = user->FindLoadedCRL(NameText(X509_get_subject_name(issuer_x509.get())));

    ocspext::X509StackPtr trusted_vas(sk_X509_new_null());
    for (const Bytes& va : inputs.trusted_vas) {
        const unsigned char* cursor = va.data();
        ocspext::X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(va.size())));
        if (decoded && cursor == va.data() + va.size() && trusted_vas &&
            sk_X509_push(trusted_vas.get(), decoded.get()) > 0) {
            decoded.release();
        }
    }
    ERR_clear_error();

    bool nonce_matched = false;
    uint32_t code = RunOCSP(subject_x509.get(), issuer_x509.get(), trusted_vas.get(), context,
                            inputs.mapped_responders, result, &nonce_matched);
    if ((code == kResultUnknown || code == kResultError) && crl) {
        code = ConsultCrl(*crl, subject_x509.get(), issuer_x509.get(), code, result);
        nonce_matched = false;
    }

    if (context.logging_debug != 0) {
        context.Log(kClassDebug, msg::kValidationCode,
                    {static_cast<int32_t>(code), std::string(CodeWord(code))});
    }
    if (code != result.code) {
        context.Log(kClassDebug, msg::kCodeMismatch,
                    {static_cast<int32_t>(code), static_cast<int32_t>(result.code)});
    }
    uint32_t return_value = MapResultToStatus(code, context, result, status);
    // A user who asks for nonces is answered from the cache only with what was fetched under a
    // nonce of its own: an answer without one (PackedCRL, a CRL) could be a replay.
    const bool fresh_enough = !context.enable_nonce || nonce_matched;
    if ((code == kResultGood || code == kResultRevoked) && use_cache && !policy.empty() &&
        fresh_enough) {
        context.Log(kClassDebug, msg::kAddingToCache);
        CacheQuery query{subject.der(), issuer.der(), policy};
        ValidationCache::Instance().Add(query, key, status, result, return_value);
    }
    return return_value;
}

}  // namespace engine
