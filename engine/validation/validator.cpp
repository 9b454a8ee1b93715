/*
 * Runs a revocation validation and the validations nested inside it through the
 * responder-certificate callback. Validator::Validate builds a Nesting for each request.
 * Nesting::Validate makes a ValidationRun wired to a ResponderCertificateCheck, the shared
 * ResponderHealth and the signing-certificate hook, then hands it to ValidateWithContext. When the
 * responder policy asks for a signer's certificate to be checked, the check calls ValidateSigner.
 * ValidateSigner pushes the signer's DER onto signers_, recurses into Validate with that signer's
 * issuer and pops it again, so signers_ is the stack of checks under way.
 */
#include "engine/validation/validator.h"

#include <string>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "engine/validation/message_ids.h"
#include "engine/validation/validation_driver.h"
#include "engine/validation/validation_run.h"
#include "platform/crypt/name_string.h"
#include "platform/text.h"

namespace engine {
namespace {

using platform::crypt::Bytes;
using platform::crypt::Certificate;

// The platform's UTF-16 display name is converted to UTF-8 for use as a log argument.
std::string DisplayNameUtf8(const Certificate& cert) {
    return platform::Utf16ToUtf8(platform::crypt::DisplayName(cert));
}

// Finds the certificate that signs this run's requests through the host, or switches signing
// off for the run.
void LoadSigningCertificate(ValidationRun& run) {
    // Once signing is off, whether by the policy or by a failed lookup, the run is left untouched.
    if (!run.sign_requests)
        return;
    run.Log(MessageClass::Debug, msg::kSigningEnabled);
    const ValidationContext& policy = run.context;
    // A certificate named in the policy must be found. With none named, the host's signing
    // certificates are used only when exactly one is offered; none, or two or more, count as not
    // found.
    if (policy.signing_certificate) {
        std::string name = platform::Utf16ToUtf8(policy.signing_certificate->display_name);
        run.Log(MessageClass::Debug, msg::kLoadingSigningCert, {name});
        std::vector<Certificate> named = run.host.SigningCertificates(&*policy.signing_certificate);
        if (!named.empty()) {
            // The X509 copy is taken before the Certificate is moved into the run, because
            // named[0] is left moved-from afterwards.
            run.signing_certificate_x509.reset(named[0].CopyX509().release());
            run.signing_certificate = std::move(named[0]);
            return;
        }
        run.Log(MessageClass::Error, msg::kSigningCertLoadError, {name});
    } else {
        std::vector<Certificate> usable = run.host.SigningCertificates(nullptr);
        if (usable.size() == 1) {
            run.Log(MessageClass::Error, msg::kSigningCertAutoSet, {DisplayNameUtf8(usable[0])});
            run.signing_certificate_x509.reset(usable[0].CopyX509().release());
            run.signing_certificate = std::move(usable[0]);
            return;
        }
        run.Log(MessageClass::Error, msg::kSigningCertNotSpecified);
    }
    // Every path that finds no certificate ends here, so the run carries on unsigned instead of
    // failing.
    run.sign_requests = false;
    run.Log(MessageClass::Error, msg::kSigningCertNotFound);
}

// The request and the validations nested in it: one per responder certificate under check.
class Nesting {
  public:
    // Only the request's flags, requester and budget are copied. The Nesting therefore stays
    // usable only while the cache, health, fetches, policy and host it refers to are alive.
    Nesting(ValidationCache& cache, ResponderHealth& responders, SharedFetches& fetches,
            const ValidationContext& policy, ValidationHost& host, const ValidationRequest& request)
        : cache_(cache),
          responders_(responders),
          fetches_(fetches),
          policy_(policy),
          host_(host),
          cache_only_(request.cache_only),
          requester_(request.requester),
          network_(request.network) {}

    std::optional<ValidationResult> Validate(const Certificate& subject, const Certificate& issuer);
    int ValidateSigner(X509* signer);

  private:
    ValidationCache& cache_;
    ResponderHealth& responders_;
    SharedFetches& fetches_;
    const ValidationContext& policy_;
    ValidationHost& host_;
    const bool cache_only_;
    const uint32_t requester_;
    const NetworkBudget network_;  // the outer request's: nesting buys no time
    // Responder certificates under check, outermost first: a signer already among them is not
    // validated again, and nesting stops at the limit.
    std::vector<Bytes> signers_;
};

// The certificate-validation callback: a responder certificate that the policy sends back for
// validation gets a validation of its own, for the same requester.
class ResponderCertificateCheck : public ocspext::SignerCertificateValidator {
  public:
    explicit ResponderCertificateCheck(Nesting& nesting) : nesting_(nesting) {}
    int ValidateSignerCertificate(X509* signer) override { return nesting_.ValidateSigner(signer); }

  private:
    Nesting& nesting_;
};

std::optional<ValidationResult> Nesting::Validate(const Certificate& subject,
                                                  const Certificate& issuer) {
    // Each level gets a run of its own, so the signing state and store are per level, while every
    // level draws on the same outer budget.
    ValidationRun run(policy_, host_, network_);
    ResponderCertificateCheck check(*this);
    run.certificate_validator = &check;
    run.responders = &responders_;
    ValidationInputs inputs;
    // A nested validation runs within its request's turn and exchange.
    inputs.fetches = signers_.empty() ? &fetches_ : nullptr;
    inputs.requester = requester_;
    inputs.mapped_responders = policy_.MappedResponders(issuer);
    inputs.cache_only = cache_only_;
    // The signing certificate is loaded through this hook rather than up front.
    inputs.prepare_request = LoadSigningCertificate;
    return ValidateWithContext(subject, issuer, run, cache_, inputs);
}

// Returns the signer's result code. kResultRevoked refuses an unreadable certificate, one that
// would go past kMaxNestedValidationDepth, and one already under check higher up, which would
// otherwise recurse without end. Example: with the limit at 2, a subject's responder certificate
// is checked at size 0, that certificate's own responder at size 1, and a third signer is refused
// at size 2.
int Nesting::ValidateSigner(X509* signer) {
    auto cert = Certificate::FromX509(signer);
    if (!cert)
        return kResultRevoked;
    if (signers_.size() >= kMaxNestedValidationDepth)
        return kResultRevoked;
    for (const Bytes& active : signers_) {
        if (active == cert->der())
            return kResultRevoked;
    }
    // The signer is pushed before recursing so that nested callbacks see it, and every path below
    // pops it again.
    signers_.push_back(cert->der());

    // This run exists only to log through the host under the policy; it validates nothing.
    const ValidationRun logger(policy_, host_);
    std::string name = DisplayNameUtf8(*cert);
    logger.Log(MessageClass::Debug, msg::kVerifyingCertificate, {name});

    ValidationResult result;
    result.code = kResultRevoked;
    // Self-signed signers and signers without a known issuer are not validated; each is reported
    // as unknown with a flag saying why.
    if (common::IsSelfSigned(*cert)) {
        logger.Log(MessageClass::Debug, msg::kSelfSignedRoot, {name});
        result.code = kResultUnknown;
        result.flags |= result_flags::kSelfSigned;
    } else if (std::optional<Certificate> issuer = host_.FindIssuer(*cert); !issuer) {
        logger.Log(MessageClass::Error, msg::kIssuerNotFound, {name});
        result.code = kResultUnknown;
        result.flags |= result_flags::kIssuerNotFound;
    } else {
        logger.Log(MessageClass::Debug, msg::kValidatingCertificate);
        // A cache-only miss leaves the signer refused.
        result = Validate(*cert, *issuer).value_or(result);
        logger.Log(MessageClass::Debug, msg::kReturningDefault);
    }
    // The signer is popped before reporting so that the stack is back to the caller's state.
    signers_.pop_back();
    // The host hears of each result reached past the early refusals.
    host_.ResponderCertificateValidated(*cert, result);
    return static_cast<int>(result.code);
}

}  // namespace

// A fresh Nesting per request means signers_ starts empty, so this call is the outer validation
// and uses the validator's shared fetches.
std::optional<ValidationResult> Validator::Validate(const ValidationRequest& request,
                                                    const ValidationContext& policy,
                                                    ValidationHost& host) {
    Nesting nesting(cache_, responders_, fetches_, policy, host, request);
    return nesting.Validate(request.subject, request.issuer);
}

}  // namespace engine
