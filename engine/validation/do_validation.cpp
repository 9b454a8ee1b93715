/*
 * Prepares and starts a revocation validation from a user's settings, and handles the validations
 * that responder certificates need in turn. DoValidation turns the settings into a
 * ValidationContext through BuildValidationContext. It adds inputs: the mapped responders keyed by
 * the issuer, the trusted VA certificates and the signing preference. It hands all of these to
 * ValidateWithContext and defers the signing-certificate lookup to a callback. When the context
 * has a user, a ResponderCertificateCheck is attached. For each responder certificate sent back to
 * it, the check finds the issuer and runs a nested DoValidation. A thread-local stack of the
 * certificates in progress guards it against cycles and excessive depth.
 */
#include "engine/validation/do_validation.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "engine/validation/crypto_w32.h"
#include "engine/validation/message_ids.h"
#include "engine/validation/stelltext_log.h"
#include "engine/validation/validation_driver.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/name_string.h"
#include "platform/crypt/private_key.h"
#include "platform/text.h"

namespace engine {
namespace {

using platform::crypt::Bytes;
using platform::crypt::Certificate;

// Upper-case hex, two digits per byte, high nibble first: {0x0A, 0xF3} becomes u"0AF3".
std::u16string Hex(const Bytes& bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::string Base64(const uint8_t* data, size_t size) {
    // EVP_EncodeBlock writes 4 characters for every 3 input bytes (padded) plus a terminating NUL,
    // hence the extra byte. For example, 5 bytes need 4*((5+2)/3)+1 = 9, and the string is cut
    // back to the 8 characters written. A negative return leaves it empty.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::string DisplayNameUtf8(const Certificate& cert) {
    return platform::Utf16ToUtf8(platform::crypt::DisplayName(cert));
}

std::optional<Certificate> FromBlob(const Bytes& der) {
    auto cert = Certificate::FromDer(der);
    if (!cert)
        return std::nullopt;
    return cert.value();
}

// Tries each store name in each location and skips stores that cannot be opened. The first issuer
// found wins, so the order of kSearchStoreNames and kSearchLocations decides between several
// candidates.
std::optional<Certificate> FindIssuerInSystemStores(const Certificate& cert) {
    for (std::u16string_view name : platform::crypt::kSearchStoreNames) {
        for (platform::crypt::StoreLocation location : platform::crypt::kSearchLocations) {
            auto store = platform::crypt::CertStore::OpenSystem(
                name, location, platform::crypt::StoreOpen::kReadOnlyExisting);
            if (!store)
                continue;
            if (auto issuer = store->FindIssuerOf(cert))
                return issuer;
        }
    }
    return std::nullopt;
}

// Blobs that do not parse are skipped rather than ending the search; the first that is an issuer
// of cert is returned.
std::optional<Certificate> FindIssuerInIRCerts(const Settings& settings, const Certificate& cert) {
    IRCertStorePtr store = settings.GetIRCerts();
    if (!store)
        return std::nullopt;
    for (const CertBlob& blob : store->Certificates()) {
        std::optional<Certificate> candidate = FromBlob(blob);
        if (candidate && platform::crypt::IsIssuerOf(*candidate, cert))
            return candidate;
    }
    return std::nullopt;
}

// The certificates of "My" in every location whose private key this thread can use.
std::vector<Certificate> UsableSigningCertificates() {
    std::vector<Certificate> usable;
    for (platform::crypt::StoreLocation location : platform::crypt::kSearchLocations) {
        auto store = platform::crypt::CertStore::OpenSystem(
            u"My", location, platform::crypt::StoreOpen::kReadOnlyExisting);
        if (!store)
            continue;
        for (const Certificate& cert : store->Certificates()) {
            // A certificate is listed only when AcquirePrivateKey succeeds for it with this
            // thread's rights.
            if (platform::crypt::AcquirePrivateKey(cert, true))
                usable.push_back(cert);
        }
    }
    return usable;
}

// Responder certificates asked about by the validations running on this thread, outermost
// first: a signer already among them is not validated again, and nesting stops at the limit.
thread_local std::vector<Bytes> signers_in_validation;

// Keeps signers_in_validation in step with the call stack. The constructor pushes the certificate
// and the destructor pops it, so no return path, early or otherwise, leaves a stale entry behind.
class SignerScope {
  public:
    explicit SignerScope(const Bytes& der) { signers_in_validation.push_back(der); }
    ~SignerScope() { signers_in_validation.pop_back(); }
    SignerScope(const SignerScope&) = delete;
    SignerScope& operator=(const SignerScope&) = delete;
};

// The certificate-validation callback: a responder certificate that the policy sends back for
// validation gets a DoValidation of its own, for the same user.
class ResponderCertificateCheck : public ocspext::SignerCertificateValidator {
  public:
    ResponderCertificateCheck(UserContext* user, uint32_t cache_only, MessageLog* log,
                              const NetworkBudget& network)
        : user_(user), cache_only_(cache_only), log_(log), network_(network) {}

    // Every early refusal answers kResultRevoked rather than unknown: no certificate, no user, too
    // deep, a cycle, or no settings.
    int ValidateSignerCertificate(X509* signer) override {
        auto cert = Certificate::FromX509(signer);
        if (!cert || user_ == nullptr)
            return kResultRevoked;
        // Example with the limit of 2: the outer request's first responder certificate finds the
        // stack empty and proceeds. A certificate checked inside that nested validation finds one
        // entry and proceeds. A third level finds two entries and is answered revoked without any
        // lookup.
        if (signers_in_validation.size() >= kMaxNestedValidationDepth)
            return kResultRevoked;
        // A signer already being validated further out on this thread could otherwise start its
        // own validation again; it is refused as revoked.
        for (const Bytes& active : signers_in_validation) {
            if (active == cert->der())
                return kResultRevoked;
        }
        // Pushed only after the checks above pass, so a refused certificate leaves the stack as it
        // was.
        SignerScope scope(cert->der());

        // The nested run reads, and may change, this fresh snapshot rather than the settings of
        // the request that asked.
        std::unique_ptr<Settings> snapshot = user_->GetSettingsSnapshot();
        if (!snapshot)
            return kResultRevoked;
        // Built with no user, this context serves only for logging here, since it gets no
        // certificate callback of its own.
        ValidationContext logger = BuildValidationContext(nullptr, *snapshot, 0, log_);
        std::string name = DisplayNameUtf8(*cert);
        logger.Log(kClassDebug, msg::kVerifyingCertificate, {name});

        ValidationResult result;
        result.code = kResultRevoked;
        // A certificate whose subject and issuer names are equal is taken as its own root. Nothing
        // else can vouch for it, so it ends as unknown and flagged self-signed instead of being
        // validated.
        if (X509_NAME_cmp(X509_get_subject_name(signer), X509_get_issuer_name(signer)) == 0) {
            logger.Log(kClassDebug, msg::kSelfSignedRoot, {name});
            result.code = kResultUnknown;
            result.flags |= result_flags::kSelfSigned;
        } else {
            // The system stores are tried before the user's IR certificate store.
            std::optional<Certificate> issuer = FindIssuerInSystemStores(*cert);
            if (!issuer)
                issuer = FindIssuerInIRCerts(*snapshot, *cert);
            if (!issuer) {
                logger.Log(kClassError, msg::kIssuerNotFound, {name});
                result.code = kResultUnknown;
                result.flags |= result_flags::kIssuerNotFound;
            } else {
                logger.Log(kClassDebug, msg::kValidatingCertificate);
                CERT_REVOCATION_STATUS status{};
                status.cbSize = 24;
                // The nested run reuses the outer request's cache_only, log and network. Its
                // 1-or-0 return is dropped, and only the result it fills is used.
                DoValidation(*cert, *issuer, &status, user_, *snapshot, result, 0, cache_only_,
                             log_, network_);
                logger.Log(kClassDebug, msg::kReturningDefault);
            }
        }
        // Every path that got a settings snapshot reports the certificate to the user, self-signed
        // and issuer-not-found outcomes included. The int returned is the result code.
        user_->ResponderCertificateValidated(*cert, result);
        return static_cast<int>(result.code);
    }

  private:
    UserContext* user_;
    uint32_t cache_only_;
    MessageLog* log_;
    const NetworkBudget network_;  // the outer request's: nesting buys no time
};

}  // namespace

ValidationContext BuildValidationContext(UserContext* user, Settings& settings, uint32_t cache_only,
                                         MessageLog* log, const NetworkBudget& network) {
    ValidationContext context;
    // The default responder is used only when it is enabled and the URL getter returns more than
    // 1; its URL is read only then.
    context.use_default_responder =
        settings.GetEnableDefaultResponder() && settings.GetDefaultResponderURL() > 1;
    if (context.use_default_responder)
        context.default_responder_url = settings.DefaultResponderURL();
    context.enable_aia = settings.GetEnableAIA();
    context.untrusted_behavior = settings.GetUntrustedBehavior();
    context.enable_request_signing = settings.GetEnableRequestSigning();
    context.enable_nonce = settings.GetEnableNonce();
    context.max_responder_skew = settings.GetMaxResponderSkew();
    context.use_proxy = settings.GetUseProxy();
    if (context.use_proxy) {
        if (settings.GetProxyHost() > 1) {
            std::string host_port = platform::Utf16ToUtf8(settings.ProxyHost()) + ":" +
                                    std::to_string(settings.GetProxyPort());
            context.proxy_host_port = platform::Utf8ToUtf16(host_port);
        }
        if (settings.GetProxyName() >= 2 && settings.GetProxyPassword() >= 2) {
            std::u16string joined = settings.ProxyName() + u":" + settings.ProxyPassword();
            Bytes wide;
            // The credential "name:password" is encoded twice. proxy_credential_wide takes the
            // UTF-16 little-endian bytes, low byte first, so u'A' becomes 0x41 0x00.
            // proxy_credential takes UTF-8; for example "a:b" is 61 3A 62, which encodes to
            // "YTpi".
            for (char16_t unit : joined) {
                wide.push_back(static_cast<uint8_t>(unit & 0xFF));
                wide.push_back(static_cast<uint8_t>(unit >> 8));
            }
            context.proxy_credential_wide = Base64(wide.data(), wide.size());
            std::string ansi = platform::Utf16ToUtf8(joined);
            context.proxy_credential =
                Base64(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
        }
    }
    context.enable_packed_crl = settings.GetEnablePackedCRL();
    context.socket_timeout = settings.GetSocketTimeout();
    context.network = network;
    context.logging_debug = settings.GetLoggingDebug();
    context.logging_error = settings.GetLoggingError();
    context.logging_unknown = settings.GetLoggingUnknown();
    context.logging_revoked = settings.GetLoggingRevoked();
    context.logging_good = settings.GetLoggingGood();
    context.logging_full_body = settings.GetLoggingFullBody();
    context.log_folder = settings.LogDirectory();
    context.max_log_size = settings.GetMaxLogSize();
    context.log = log;
    // Without a user, no ResponderCertificateCheck is attached. The context owns the callback
    // object, and certificate_validator is a raw pointer into it, so the validator lives exactly
    // as long as the context.
    if (user != nullptr) {
        context.certificate_callback =
            std::make_unique<ResponderCertificateCheck>(user, cache_only, log, network);
        context.certificate_validator = context.certificate_callback.get();
    }
    // Requests are always signed through CryptoW32Sign, which first acquires the process-wide
    // signing context.
    context.sign = CryptoW32Sign;
    context.max_cache_life = settings.GetMaxCacheLife();
    context.enable_cache = settings.GetEnableCache();
    context.treat_unknown_as_error = settings.GetTreatUnknownAsError();
    return context;
}

void LoadSigningCertificate(ValidationContext& context, Settings& settings) {
    if (!context.enable_request_signing)
        return;
    context.Log(kClassDebug, msg::kSigningEnabled);
    CertIdentity named;
    // A named certificate that cannot be found switches signing off and clears the name in these
    // settings.
    if (settings.GetSigningCert(&named)) {
        std::string name = platform::Utf16ToUtf8(named.display_name);
        context.Log(kClassDebug, msg::kLoadingSigningCert, {name});
        std::optional<Certificate> cert = common::FindCertByIdentity(named);
        if (cert) {
            context.signing_certificate_x509.reset(cert->CopyX509().release());
            context.signing_certificate = std::move(cert);
            return;
        }
        context.Log(kClassError, msg::kSigningCertLoadError, {name});
        settings.SetEnableRequestSigning(false);
        settings.SetSigningCert(std::nullopt);
    } else {
        // Without a name, the certificate is chosen only when exactly one usable certificate
        // exists across the "My" stores. That certificate is written back into the settings as the
        // named one; zero or several leave signing off.
        std::vector<Certificate> usable = UsableSigningCertificates();
        if (usable.size() == 1) {
            settings.SetSigningCert(common::MakeCertIdentity(u"My", usable[0]));
            context.Log(kClassError, msg::kSigningCertAutoSet, {DisplayNameUtf8(usable[0])});
            context.signing_certificate_x509.reset(usable[0].CopyX509().release());
            context.signing_certificate = usable[0];
            return;
        }
        context.Log(kClassError, msg::kSigningCertNotSpecified);
        settings.SetEnableRequestSigning(false);
    }
    // Both failure branches reach this point: the context itself stops asking for a signed
    // request.
    context.enable_request_signing = false;
    context.Log(kClassError, msg::kSigningCertNotFound);
}

uint32_t DoValidation(const Certificate& subject, const Certificate& issuer,
                      CERT_REVOCATION_STATUS* status, UserContext* user, Settings& settings,
                      ValidationResult& result, uint32_t /*unused*/, uint32_t cache_only,
                      MessageLog* log, const NetworkBudget& network) {
    // Without a log, messages go to the process-wide StelltextLog instance.
    if (log == nullptr)
        log = &StelltextLog::Instance();
    ValidationContext context = BuildValidationContext(user, settings, cache_only, log, network);
    ValidationInputs inputs;
    // Mappings compare issuer, key and serial only: the display name is not worth rendering.
    CertIdentity issuer_identity;
    // The key is made of hex strings: the issuer's public key, the DER of the issuer's own issuer
    // name, and its serial number. GetResponders looks up the mapped responder URLs by this key.
    issuer_identity.public_key = Hex(issuer.PublicKeyBits());
    issuer_identity.issuer = Hex(issuer.IssuerDer());
    issuer_identity.serial = Hex(issuer.SerialNumber());
    inputs.mapped_responders = settings.GetResponders(issuer_identity);
    uint32_t va_count = settings.GetTrustedVAsCount();
    // Trusted VA slots are read by index. A slot whose getter returns 0 or less is skipped, so the
    // list can be shorter than the count.
    for (uint32_t i = 0; i < va_count; ++i) {
        CertBlob blob;
        if (settings.GetTrustedVA(i, &blob) > 0)
            inputs.trusted_vas.push_back(std::move(blob));
    }
    CertIdentity signer;
    // Only the named certificate's issuer, key and serial, joined with "/", are passed on, not the
    // certificate itself.
    if (settings.GetSigningCert(&signer))
        inputs.signing_certificate =
            signer.issuer + u"/" + signer.public_key + u"/" + signer.serial;
    inputs.enable_crl_caching = settings.GetEnableCRLCaching();
    inputs.cache_only = cache_only;
    // The signing certificate is looked up only when a request is actually prepared. The lambda
    // holds settings by reference, so it must not run after this call's settings object is gone.
    inputs.prepare_request = [&settings](ValidationContext& ready) {
        LoadSigningCertificate(ready, settings);
    };
    // The return value and the filled result come straight from ValidateWithContext.
    return ValidateWithContext(subject, issuer, status, user, context, inputs, result);
}

}  // namespace engine
