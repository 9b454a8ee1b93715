#include "engine/validation/validation_driver.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "common/cert/cert_lookup.h"
#include "engine/validation/message_ids.h"
#include "engine/validation/ocsp_client.h"
#include "engine/validation/store_lookup.h"
#include "engine/validation/validation_cache.h"
#include "platform/crypt/hash.h"
#include "platform/crypt/name_string.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/text.h"

namespace engine {
namespace {

using platform::crypt::Bytes;
using platform::crypt::Certificate;

class PolicyHasher {
  public:
    PolicyHasher() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(
                          ctx_.get(),
                          platform::crypt::FetchedDigest(platform::crypt::HashAlgorithm::kSha256),
                          nullptr) == 1;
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
    platform::crypt::EvpMdCtxPtr ctx_;
    bool ok_ = false;
};

// The codes in words, for the debug log's line.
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
uint32_t ConsultCrl(CRLIndex& crl, X509* subject, X509* issuer, uint32_t code, int64_t now,
                    ValidationResult& result) {
    if (!crl.IsSignatureVerified() && !crl.VerifySignature(issuer))
        return code;
    CRLLookup lookup = crl.Contains(subject, now);
    if (lookup == CRLLookup::kNotUsable)
        return code;
    uint32_t decided = lookup == CRLLookup::kListed ? kResultRevoked : kResultGood;
    result.code = decided;
    result.flags |= result_flags::kFromCachedCrl;
    return decided;
}

// The responders' word on the subject. A request with a place among those that may wait on the
// network (inputs.fetches) takes one first, waiting for it within its budget, and shares the
// exchange with the requests after the same answer (`share_key`). *led: the exchange was this
// request's own.
FetchOutcome AskResponders(X509* subject, X509* issuer, STACK_OF(X509) * trusted_vas,
                           ValidationRun& run, const ValidationInputs& inputs,
                           const Bytes& share_key, bool* led) {
    auto ask = [&] {
        FetchOutcome outcome;
        outcome.code = RunOCSP(subject, issuer, trusted_vas, run, inputs.mapped_responders,
                               outcome.result, &outcome.answer);
        outcome.cut_short =
            outcome.code != kResultGood && outcome.code != kResultRevoked && run.network.Spent();
        return outcome;
    };
    *led = true;
    if (inputs.fetches == nullptr)
        return ask();
    // Requests to responders that are all down are answered at once, or one of them is the probe
    // that tries them again: none takes a place among those waiting on the network, and none
    // waits on a shared exchange that could only be that probe.
    bool all_down = run.responders != nullptr && !run.health_scope.empty();
    if (all_down) {
        const std::vector<std::string> responders =
            BuildResponderList(subject, run, inputs.mapped_responders);
        all_down =
            !responders.empty() &&
            std::all_of(responders.begin(), responders.end(), [&run](const std::string& url) {
                return run.responders->IsDown(run.health_scope + url);
            });
    }
    if (all_down)
        return ask();
    SharedFetches::Refusal refusal = SharedFetches::Refusal::kNone;
    SharedFetches::Turn turn = inputs.fetches->TakeTurn(
        inputs.requester, run.network, [&run] { run.host.WaitingOnNetwork(); }, &refusal);
    if (!turn) {
        // Only a request whose own time ran out waiting gets the failure the network gave it.
        FetchOutcome busy;
        busy.result.flags |= result_flags::kNetworkError;
        busy.unanswered = refusal == SharedFetches::Refusal::kQueueFull;
        return busy;
    }
    return share_key.empty() ? ask() : inputs.fetches->Share(share_key, ask, led);
}

// Requests with equal keys would send the same exchange: the route, the subject and its issuer
// (DER encodings delimit themselves). None without a route: nothing is shared.
Bytes ShareKey(const Bytes& route, const Certificate& subject, const Certificate& issuer) {
    if (route.empty())
        return {};
    Bytes key = route;
    key.insert(key.end(), subject.der().begin(), subject.der().end());
    key.insert(key.end(), issuer.der().begin(), issuer.der().end());
    return key;
}

}  // namespace

Bytes RouteKey(const Bytes& policy, const ValidationContext& context) {
    if (policy.empty())
        return {};
    Bytes route = policy;
    const auto timeout = static_cast<uint32_t>(context.socket_timeout);
    for (int shift = 0; shift < 32; shift += 8)
        route.push_back(static_cast<uint8_t>(timeout >> shift));
    return route;
}

Bytes ResponsePolicyDigest(const ValidationContext& context,
                           std::span<const std::u16string> mapped_responders) {
    PolicyHasher hasher;
    // What is accepted.
    hasher.Add(context.untrusted_behavior);
    hasher.Add(static_cast<uint32_t>(context.trusted_vas.size()));
    for (const Bytes& va : context.trusted_vas)
        hasher.Add(va.data(), va.size());
    hasher.Add(context.max_responder_skew);
    hasher.Add(context.enable_nonce ? 1u : 0u);
    hasher.Add(context.enable_packed_crl ? 1u : 0u);
    hasher.Add(context.enable_crl_caching ? 1u : 0u);
    // Whom it is asked of, and how.
    hasher.Add(static_cast<uint32_t>(mapped_responders.size()));
    for (const std::u16string& url : mapped_responders)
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
    if (context.enable_request_signing && context.signing_certificate) {
        const CertIdentity& signer = *context.signing_certificate;
        hasher.Add(signer.issuer + u"/" + signer.public_key + u"/" + signer.serial);
    } else if (context.enable_request_signing) {
        hasher.Add(std::u16string());
    }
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

void ApplyResultPolicy(const ValidationRun& run, ValidationResult& result) {
    if (result.code == kResultUnknown && run.context.treat_unknown_as_error) {
        run.Log(MessageClass::Debug, msg::kUnknownAsError);
        result.code = kResultError;
    } else if (result.code > kResultError) {
        run.Log(MessageClass::Error, msg::kUnexpectedCode);
    }
}

std::optional<ValidationResult> ValidateWithContext(const Certificate& subject,
                                                    const Certificate& issuer, ValidationRun& run,
                                                    ValidationCache& cache,
                                                    const ValidationInputs& inputs) {
    const ValidationContext& context = run.context;
    ValidationResult result;
    bool use_cache = context.enable_cache && context.max_cache_life > 0;
    Bytes policy;
    uint32_t key = 0;
    if (use_cache) {
        run.Log(MessageClass::Debug, msg::kCheckingCache);
        policy = ResponsePolicyDigest(context, inputs.mapped_responders);
        CacheQuery query{subject.der(), issuer.der(), policy};
        if (!policy.empty() &&
            cache.Lookup(query, context.max_cache_life, run.host.Now(), &result, &key)) {
            run.Log(MessageClass::Debug, msg::kCacheHit);
            result.flags |= result_flags::kFromCache;
            return result;
        }
    }
    if (inputs.cache_only)
        return std::nullopt;

    // The issuer came with the request: it is believed only once it has signed the subject.
    if (!IssuerSignedSubject(subject, issuer)) {
        run.Log(MessageClass::Error, msg::kIssuerNotFound,
                {platform::Utf16ToUtf8(platform::crypt::DisplayName(subject))});
        result.code = kResultUnknown;
        result.flags |= result_flags::kIssuerNotFound;
        return result;
    }

    platform::crypt::X509StorePtr store(X509_STORE_new());
    if (!store) {
        run.Log(MessageClass::Error, msg::kStoreInitFailed);
    } else {
        // Responder chains are verified at the host's time, as everything else is.
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()),
                                   static_cast<time_t>(run.host.Now()));
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), StoreLookupMethod());
        if (lookup == nullptr)
            run.Log(MessageClass::Error, msg::kLookupAddFailed);
        else
            StoreLookupSetSource(lookup, {issuer}, run.host);
        run.store = std::move(store);
    }
    if (inputs.prepare_request)
        inputs.prepare_request(run);

    for (const std::u16string& url : inputs.mapped_responders)
        run.Log(MessageClass::Debug, msg::kMappedResponder, {platform::Utf16ToUtf8(url)});

    platform::crypt::X509Ptr subject_x509 = subject.CopyX509();
    platform::crypt::X509Ptr issuer_x509 = issuer.CopyX509();

    std::shared_ptr<CRLIndex> crl;
    if (context.enable_crl_caching)
        crl = run.host.FindLoadedCRL(common::NameText(X509_get_subject_name(issuer_x509.get())));

    platform::crypt::X509StackPtr trusted_vas(sk_X509_new_null());
    for (const Bytes& va : context.trusted_vas) {
        const unsigned char* cursor = va.data();
        platform::crypt::X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(va.size())));
        if (decoded && cursor == va.data() + va.size() && trusted_vas &&
            sk_X509_push(trusted_vas.get(), decoded.get()) > 0) {
            decoded.release();
        }
    }
    ERR_clear_error();

    if (policy.empty())
        policy = ResponsePolicyDigest(context, inputs.mapped_responders);
    const Bytes route = RouteKey(policy, context);
    run.health_scope.assign(route.begin(), route.end());
    bool led = true;
    FetchOutcome fetched = AskResponders(subject_x509.get(), issuer_x509.get(), trusted_vas.get(),
                                         run, inputs, ShareKey(route, subject, issuer), &led);
    if (fetched.unanswered) {
        run.Log(MessageClass::Error, msg::kRequestResources);
        return std::nullopt;
    }
    result = fetched.result;
    AnswerDetails answer = fetched.answer;
    uint32_t code = fetched.code;
    if ((code == kResultUnknown || code == kResultError) && crl) {
        code =
            ConsultCrl(*crl, subject_x509.get(), issuer_x509.get(), code, run.host.Now(), result);
        answer = AnswerDetails{false, crl->NextUpdate()};
    }

    if (run.host.Logs(MessageClass::Debug)) {
        run.Log(MessageClass::Debug, msg::kValidationCode,
                {static_cast<int32_t>(code), std::string(CodeWord(code))});
    }
    result.code = code;
    ApplyResultPolicy(run, result);
    // A user who asks for nonces is answered from the cache only with what was fetched under a
    // nonce of its own: an answer without one (PackedCRL, a CRL) could be a replay.
    const bool fresh_enough = !context.enable_nonce || answer.nonce_matched;
    // A shared exchange is cached once, by the request that made it.
    if ((code == kResultGood || code == kResultRevoked) && use_cache && !policy.empty() &&
        fresh_enough && led) {
        run.Log(MessageClass::Debug, msg::kAddingToCache);
        CacheQuery query{subject.der(), issuer.der(), policy};
        cache.Add(query, key, result, run.host.Now(), context.max_cache_life, answer.next_update);
    }
    return result;
}

}  // namespace engine
