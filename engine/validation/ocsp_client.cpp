/*
 * Runs one OCSP check of a certificate against an ordered list of responders and turns the first
 * decisive answer into a result. RunOCSP builds the list of mapped URLs, the subject's AIA OCSP
 * URLs and the default responder, then a certificate id and a single request, signed through the
 * run's host when signing is enabled. For each responder, SendToResponder consults and updates the
 * run's responder health around SendRequest. VerifyResponse then checks the reply's status,
 * signer, entry, times and nonce, in that order. A good or revoked answer ends the loop; otherwise
 * the first responder's outcome is reported. All logging and OpenSSL error draining goes through
 * the ValidationRun passed along.
 */
#include "engine/validation/ocsp_client.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "engine/validation/message_ids.h"
#include "engine/validation/ocsp_transport.h"
#include "engine/validation/request_signature.h"
#include "ocspext/connect_bio.h"
#include "ocspext/ocsp_errors.h"
#include "ocspext/ocsp_objects.h"
#include "ocspext/responder_policy.h"
#include "ocspext/response_types.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/text.h"

namespace engine {
namespace {

using namespace result_flags;

void FreeAia(AUTHORITY_INFO_ACCESS* aia) {
    AUTHORITY_INFO_ACCESS_free(aia);
}
using AiaPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, platform::crypt::OpensslDeleter<FreeAia>>;

// A memory BIO's data is not NUL-terminated, so the length from BIO_get_mem_data bounds the copy.
// An empty or failed BIO gives an empty string.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// A print failure gives an empty string, which RunOCSP then logs as the body.
std::string PrintRequest(OCSP_REQUEST* request) {
    platform::crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || OCSP_REQUEST_print(bio.get(), request, 0) != 1)
        return {};
    return BioText(bio.get());
}

std::string PrintResponse(OCSP_RESPONSE* response) {
    platform::crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    ocspext::PrintOcspResponse(bio.get(), response, 0);
    return BioText(bio.get());
}

// Bodies are printed only when debug messages are logged and full bodies are enabled too, so the
// printing cost is paid only then.
bool LogsBodies(const ValidationRun& run) {
    return run.host.Logs(MessageClass::Debug) && run.host.LogsFullBodies();
}

// keyCompromise (1) through certificateHold (6) pass through unchanged, so superseded (4) stays 4.
// removeFromCRL (8) maps to kReasonRemoveFromCrl. Anything else, including unspecified (0) and no
// status (-1), becomes kReasonOther.
uint32_t ReasonOf(int ocsp_reason) {
    if (ocsp_reason >= OCSP_REVOKED_STATUS_KEYCOMPROMISE &&
        ocsp_reason <= OCSP_REVOKED_STATUS_CERTIFICATEHOLD) {
        return static_cast<uint32_t>(ocsp_reason);
    }
    if (ocsp_reason == OCSP_REVOKED_STATUS_REMOVEFROMCRL)
        return kReasonRemoveFromCrl;
    return kReasonOther;
}

// Responder statuses other than successful: the flag and the line for each.
bool StatusFailure(int status, uint32_t* flag, uint32_t* id) {
    // flag and id are written only for failure statuses. An unrecognised status counts as a
    // malformed response.
    switch (status) {
        case OCSP_RESPONSE_STATUS_SUCCESSFUL:
            return false;
        case OCSP_RESPONSE_STATUS_MALFORMEDREQUEST:
            *flag = kStatusMalformedRequest;
            *id = msg::kStatusMalformedRequest;
            break;
        case OCSP_RESPONSE_STATUS_INTERNALERROR:
            *flag = kStatusInternalError;
            *id = msg::kStatusInternalError;
            break;
        case OCSP_RESPONSE_STATUS_TRYLATER:
            *flag = kStatusTryLater;
            *id = msg::kStatusTryLater;
            break;
        case OCSP_RESPONSE_STATUS_SIGREQUIRED:
            *flag = kStatusSigRequired;
            *id = msg::kStatusSigRequired;
            break;
        case OCSP_RESPONSE_STATUS_UNAUTHORIZED:
            *flag = kStatusUnauthorized;
            *id = msg::kStatusUnauthorized;
            break;
        default:
            *flag = kMalformedResponse;
            *id = msg::kStatusBad;
            break;
    }
    return true;
}

// Whether the nonce check lets the response go on; sets the nonce flag where it failed.
bool NonceAccepted(const ValidationRun& run, OCSP_REQUEST* request, void* unpacked, int type,
                   OcspVerdict& verdict) {
    // Outcomes 1 and kNonceNotSupported pass cleanly. Outcomes 2, 3 and any unlisted value set
    // kNonceFailed but let the response stand. Outcomes 0 and -1 set it and reject the response,
    // with the queued OpenSSL errors logged.
    int check = ocspext::CheckNonceInUnpacked(request, unpacked, type);
    switch (check) {
        case 1:
            run.Log(MessageClass::Debug, msg::kNonceMatch);
            verdict.nonce_matched = true;
            return true;
        case ocspext::kNonceNotSupported:
            run.Log(MessageClass::Debug, msg::kPackedCrlNoNonce);
            return true;
        case 2:
        case 3:
            run.Log(MessageClass::Debug, msg::kNonceNotInRequest);
            verdict.flags |= kNonceFailed;
            return true;
        case 0:
            run.Log(MessageClass::Error, msg::kNonceMismatch);
            verdict.flags |= kNonceFailed;
            run.DrainOpensslErrors(MessageClass::Error);
            return false;
        case -1:
            run.Log(MessageClass::Error, msg::kNonceNotReceived);
            verdict.flags |= kNonceFailed;
            run.DrainOpensslErrors(MessageClass::Error);
            return false;
        default:
            run.Log(MessageClass::Error, msg::kNonceFailure);
            // The raw check value is logged so that an unexpected outcome can be told apart.
            run.Log(MessageClass::Debug, msg::kNonceValue, {check});
            verdict.flags |= kNonceFailed;
            return true;
    }
}

}  // namespace

// timegm reads the broken-down time as UTC, as GeneralizedTime is. A null time, one that does not
// parse, or a failed conversion gives none.
std::optional<int64_t> SecondsSince1970(const ASN1_GENERALIZEDTIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    const time_t seconds = timegm(&parts);
    if (seconds == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(seconds);
}

namespace {

// Whether a response's times hold at `now`: thisUpdate no later than now + skew (and, with a
// max_age of 0 or more, no earlier than now - max_age); nextUpdate, when there is one, no
// earlier than now - skew and not before thisUpdate.
bool ResponseTimesValid(const ASN1_GENERALIZEDTIME* this_update,
                        const ASN1_GENERALIZEDTIME* next_update, long skew, long max_age,
                        time_t now) {
    // The faults are raised as OpenSSL's own check of the window raises them.
    auto fault = [](int reason) {
        ocspext::RaiseError("OCSP_check_validity", ERR_LIB_OCSP, reason);
        return false;
    };
    // Every check runs even after one has failed, so each fault is raised in the OpenSSL error
    // queue; the result is false if any of them failed.
    bool valid = true;
    if (ASN1_GENERALIZEDTIME_check(this_update) != 1) {
        valid = fault(OCSP_R_ERROR_IN_THISUPDATE_FIELD);
    } else {
        // Example with now 1000 and skew 300: a thisUpdate after 1300 is not yet valid. With
        // max_age 300 it must also be no earlier than 700, and a negative max_age skips that lower
        // bound.
        time_t latest = now + skew;
        if (X509_cmp_time(this_update, &latest) > 0)
            valid = fault(OCSP_R_STATUS_NOT_YET_VALID);
        time_t earliest = now - max_age;
        if (max_age >= 0 && X509_cmp_time(this_update, &earliest) < 0)
            valid = fault(OCSP_R_STATUS_TOO_OLD);
    }
    if (next_update == nullptr)
        return valid;
    if (ASN1_GENERALIZEDTIME_check(next_update) != 1) {
        valid = fault(OCSP_R_ERROR_IN_NEXTUPDATE_FIELD);
    } else {
        // With now 1000 and skew 300, a nextUpdate before 700 has expired.
        time_t expired_before = now - skew;
        if (X509_cmp_time(next_update, &expired_before) < 0)
            valid = fault(OCSP_R_STATUS_EXPIRED);
    }
    // This also runs when either field failed its format check above.
    if (ASN1_STRING_cmp(next_update, this_update) < 0)
        valid = fault(OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE);
    return valid;
}

}  // namespace

uint32_t FreshnessSeconds(const ASN1_GENERALIZEDTIME* this_update, time_t now) {
    const std::optional<int64_t> then = SecondsSince1970(this_update);
    // A thisUpdate a little ahead of this clock (within the allowed skew) is as fresh as can be.
    if (!then || *then >= now)
        return 0;
    // Example: now 1000 and a thisUpdate of 940 give 60 seconds. An age beyond 32 bits is clamped
    // to UINT32_MAX rather than wrapped.
    uint64_t age = static_cast<uint64_t>(now - *then);
    return age > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(age);
}

// Appends to list without clearing it and returns how many entries were appended. A certificate
// without the extension adds none and returns 0.
size_t GetAIAResponders(X509* subject, std::vector<std::string>& list) {
    AiaPtr aia(static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(subject, NID_info_access, nullptr, nullptr)));
    if (!aia)
        return 0;
    size_t added = 0;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
        ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
        // Only OCSP access descriptions with a URI location count; CA-issuer entries and other
        // name types are skipped.
        if (OBJ_obj2nid(description->method) != NID_ad_OCSP ||
            description->location->type != GEN_URI) {
            continue;
        }
        const ASN1_IA5STRING* uri = description->location->d.uniformResourceIdentifier;
        // The IA5String is copied by its stored length, not read as a C string.
        list.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                          static_cast<size_t>(ASN1_STRING_length(uri)));
        ++added;
    }
    return added;
}

// The order decides which responder is asked first: mapped URLs, then AIA URLs (when enabled and a
// subject is given), then the default responder. Duplicates are kept.
std::vector<std::string> BuildResponderList(X509* subject, const ValidationRun& run,
                                            std::span<const std::u16string> mapped) {
    const ValidationContext& context = run.context;
    std::vector<std::string> list;
    for (const std::u16string& url : mapped)
        list.push_back(platform::Utf16ToUtf8(url));
    if (context.enable_aia && subject != nullptr) {
        size_t first = list.size();
        size_t count = GetAIAResponders(subject, list);
        if (run.host.Logs(MessageClass::Debug)) {
            // The debug log shows "NULL" when AIA gave nothing, and otherwise each URL just
            // appended.
            if (count == 0)
                run.Log(MessageClass::Debug, msg::kAiaUrl, {std::string("NULL")});
            for (size_t i = first; i < list.size(); ++i)
                run.Log(MessageClass::Debug, msg::kAiaUrl, {list[i]});
        }
    }
    if (context.use_default_responder)
        list.push_back(platform::Utf16ToUtf8(context.default_responder_url));
    return list;
}

// Returns a request the caller owns, or nullptr when it cannot be built or signing fails outright.
// When signing information is missing, or the SignedData holds no signature, the unsigned request
// is returned with an error logged.
OCSP_REQUEST* BuildRequest(const ValidationRun& run, OCSP_CERTID* id) {
    const ValidationContext& context = run.context;
    platform::crypt::OcspRequestPtr request(OCSP_REQUEST_new());
    platform::crypt::OcspCertIdPtr copy(OCSP_CERTID_dup(id));
    if (!request || !copy || OCSP_request_add0_id(request.get(), copy.get()) == nullptr)
        return nullptr;
    // OCSP_request_add0_id took ownership of the copy, so the smart pointer must let go of it or
    // the copy would be freed twice.
    copy.release();
    // A null value with length -1 makes OpenSSL generate a random nonce.
    if (context.enable_nonce && OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1)
        return nullptr;
    // The acceptable-responses extension lists the packed-CRL type before basic responses.
    if (context.enable_packed_crl) {
        const int types[] = {ocspext::PackedCrlNid(), NID_id_pkix_OCSP_basic};
        platform::crypt::X509ExtensionPtr extension(
            ocspext::NewAcceptableResponsesExtension(types, 2));
        if (!extension || OCSP_REQUEST_add_ext(request.get(), extension.get(), -1) != 1)
            return nullptr;
    }
    if (!run.sign_requests)
        return request.release();
    if (!run.signing_certificate || !run.signing_certificate_x509) {
        run.Log(MessageClass::Error, msg::kNoSigningInformation);
        return request.release();
    }
    // The to-be-signed part is encoded and signed through the host. The signature is pulled out of
    // the returned SignedData and attached together with the signer's certificate, which yields a
    // new request object; the unsigned one is freed when request goes out of scope.
    std::optional<platform::crypt::Bytes> tbs = EncodeTbsRequest(request.get());
    if (!tbs) {
        run.Log(MessageClass::Error, msg::kRequestEncodeFailed);
        return nullptr;
    }
    std::optional<platform::crypt::Bytes> signed_data =
        run.host.Sign(*tbs, *run.signing_certificate);
    if (!signed_data) {
        run.Log(MessageClass::Error, msg::kSigningFailed);
        return nullptr;
    }
    std::optional<platform::crypt::Bytes> signature = SignatureFromSignedData(*signed_data);
    if (!signature) {
        run.Log(MessageClass::Error, msg::kSignatureNotFound);
        return request.release();
    }
    OCSP_REQUEST* signed_request =
        AttachSignature(*tbs, *signature, run.signing_certificate->der());
    if (signed_request == nullptr)
        run.Log(MessageClass::Error, msg::kRequestEncodeFailed);
    return signed_request;
}

namespace {

ResponderRoute RouteOf(const ValidationContext& context) {
    return {context.use_proxy, context.proxy_host_port, context.proxy_credential,
            context.socket_timeout};
}

// One exchange on the run's route and budget, with its failure in the run's log. Without a
// response, *transport_code is kResultUnknown or kResultError and *transport_flags say why.
OCSP_RESPONSE* SendRequest(const std::string& url, const ValidationRun& run, OCSP_REQUEST* request,
                           uint32_t* transport_code, uint32_t* transport_flags) {
    const ValidationContext& context = run.context;
    // Errors already queued are logged at debug level first, so the drain after a failure reports
    // only this exchange's errors.
    if (run.host.Logs(MessageClass::Debug))
        run.DrainOpensslErrors(MessageClass::Debug);
    TransportFailure failure;
    OCSP_RESPONSE* response =
        ExchangeWithResponder(url, RouteOf(context), run.network, request, &failure);
    if (response != nullptr)
        return response;
    // A line of 0 means the transport chose no message to log.
    if (failure.line != 0)
        run.Log(MessageClass::Error, failure.line);
    // HTTP detail is logged only for a request that was actually posted. A status of 0 there means
    // the reply was not HTTP.
    if (failure.posted && run.host.Logs(MessageClass::Debug)) {
        if (failure.http_status != 0)
            run.Log(MessageClass::Debug, msg::kHttpError, {failure.http_status});
        else
            run.Log(MessageClass::Debug, msg::kNonHttpData);
    }
    *transport_code = failure.code;
    *transport_flags |= failure.flags;
    run.DrainOpensslErrors(MessageClass::Error);
    return nullptr;
}

}  // namespace

// The checks run in a fixed order, and the first one that fails returns the verdict with its flag:
// responder status, unpacking, signer acceptance, this certificate's entry, time window, then
// nonce. A missing entry adds no flag.
OcspVerdict VerifyResponse(OCSP_RESPONSE* response, const ValidationRun& run, X509* subject,
                           STACK_OF(X509) * trusted_vas, OCSP_CERTID* id, OCSP_REQUEST* request) {
    const ValidationContext& context = run.context;
    OcspVerdict verdict;
    uint32_t flag = 0;
    uint32_t line = 0;
    if (StatusFailure(OCSP_response_status(response), &flag, &line)) {
        verdict.flags |= flag;
        run.Log(MessageClass::Debug, line);
        run.Log(MessageClass::Error, msg::kNotSuccessful);
        run.DrainOpensslErrors(MessageClass::Error);
        return verdict;
    }

    ocspext::TypedResponse unpacked(response);
    if (!unpacked) {
        run.Log(MessageClass::Error, msg::kMalformedResponse);
        verdict.flags |= kMalformedResponse;
        run.DrainOpensslErrors(MessageClass::Error);
        return verdict;
    }
    // Both response types go through the same checks; only the flag differs.
    if (unpacked.type() == ocspext::PackedCrlNid()) {
        run.Log(MessageClass::Debug, msg::kPackedCrlResponse);
        verdict.flags |= kPackedCrl;
    } else {
        run.Log(MessageClass::Debug, msg::kBasicResponse);
    }

    // The signer check gets the trusted VAs, the run's store, the untrusted behaviour, the subject
    // and the run's certificate validator. Through that validator a responder certificate may
    // itself be validated.
    if (!ocspext::ResponseSignerAccepted(
            unpacked.get(), unpacked.type(), id, trusted_vas, run.store.get(),
            static_cast<int>(context.untrusted_behavior), subject, run.certificate_validator)) {
        run.Log(MessageClass::Error, msg::kUntrustedResponse);
        verdict.flags |= kUntrustedResponse;
        run.DrainOpensslErrors(MessageClass::Error);
        return verdict;
    }

    int status = V_OCSP_CERTSTATUS_UNKNOWN;
    int reason = OCSP_REVOKED_STATUS_NOSTATUS;
    ASN1_GENERALIZEDTIME* revoked_at = nullptr;
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = nullptr;
    if (ocspext::FindStatusInUnpacked(unpacked.get(), unpacked.type(), id, &status, &reason,
                                      &revoked_at, &this_update, &next_update) != 1) {
        run.Log(MessageClass::Error, msg::kStatusNotFound);
        run.DrainOpensslErrors(MessageClass::Error);
        return verdict;
    }
    // Without nextUpdate a response says nothing of how long it holds: it is current only
    // within the allowed skew of its thisUpdate, so an old one cannot be replayed.
    const long max_age =
        next_update == nullptr ? static_cast<long>(context.max_responder_skew) : -1;
    // The host supplies the clock, so every time check below uses one instant.
    const auto now = static_cast<time_t>(run.host.Now());
    if (!ResponseTimesValid(this_update, next_update, context.max_responder_skew, max_age, now)) {
        run.Log(MessageClass::Error, msg::kInvalidTime);
        verdict.flags |= kInvalidTime;
        run.DrainOpensslErrors(MessageClass::Error);
        return verdict;
    }
    // The nonce is checked only when BuildRequest added one.
    if (context.enable_nonce &&
        !NonceAccepted(run, request, unpacked.get(), unpacked.type(), verdict)) {
        return verdict;
    }
    // nextUpdate is stored in seconds since 1970, or 0 when it is absent. An unknown status adds
    // kUnknownToResponder, and any status other than good or unknown is taken as revoked, with its
    // reason mapped.
    verdict.freshness = FreshnessSeconds(this_update, now);
    verdict.next_update = SecondsSince1970(next_update).value_or(0);
    if (status == V_OCSP_CERTSTATUS_GOOD) {
        verdict.code = kResultGood;
    } else if (status == V_OCSP_CERTSTATUS_UNKNOWN) {
        verdict.code = kResultUnknown;
        verdict.flags |= kUnknownToResponder;
    } else {
        verdict.code = kResultRevoked;
        verdict.reason = ReasonOf(reason);
    }
    return verdict;
}

namespace {

// SendRequest, unless the responder is known to be down: then at once with the answer its
// time-outs gave. Tells the run's responder health how the exchange went.
OCSP_RESPONSE* SendToResponder(const std::string& url, const ValidationRun& run,
                               OCSP_REQUEST* request, uint32_t* transport_code,
                               uint32_t* transport_flags) {
    // Without health tracking, a scope, or budget left, the exchange goes ahead untracked.
    ResponderHealth* health = run.responders;
    if (health == nullptr || run.health_scope.empty() || run.network.Spent())
        return SendRequest(url, run, request, transport_code, transport_flags);
    // Health is kept per scope-plus-URL string, so the same URL under another scope is tracked
    // separately.
    const std::string tracked = run.health_scope + url;
    const auto started = std::chrono::steady_clock::now();
    ResponderHealth::Failure failure;
    const ResponderHealth::Admission admitted = health->Admit(tracked, started, &failure);
    // A responder marked down is not contacted. Its stored failure is replayed into the
    // out-parameters, and a timed-out error is raised and drained to the log.
    if (admitted == ResponderHealth::Admission::kDown) {
        ocspext::RaiseError("SendRequest", ERR_LIB_OCSP, ocspext::kReasonExchangeTimedOut);
        run.DrainOpensslErrors(MessageClass::Error);
        *transport_code = failure.code;
        *transport_flags |= failure.flags;
        return nullptr;
    }
    // An exchange that fails after waiting out its own time-out has timed out: one wait of the
    // user's SocketTimeout, or the most one exchange may take.
    const auto per_wait = std::chrono::milliseconds(run.context.socket_timeout >= 1
                                                        ? run.context.socket_timeout
                                                        : ocspext::kDefaultConnectTimeoutMs);
    // Example: a SocketTimeout of 5000 ms gives a limit of 5 s, while 30000 ms is capped at the
    // 10-second exchange maximum.
    const auto wait_limit =
        std::min<std::chrono::steady_clock::duration>(per_wait, kMaxResponderExchange);
    OCSP_RESPONSE* response = SendRequest(url, run, request, transport_code, transport_flags);
    // There are four outcomes: a response, a failure once the budget is spent, a failure after the
    // wait limit, or a quick failure. Only the third is recorded as a time-out.
    if (response != nullptr) {
        health->Answered(tracked);
    } else if (run.network.Spent()) {
        // Cut short for its request's sake (its budget ran out, its client went): it says
        // nothing of the responder.
        health->Inconclusive(tracked, admitted);
    } else if (const auto now = std::chrono::steady_clock::now(); now - started >= wait_limit) {
        health->TimedOut(tracked, admitted, {*transport_code, *transport_flags}, now);
    } else {
        health->Answered(tracked);  // failed at once: not a responder that keeps requests waiting
    }
    return response;
}

}  // namespace

// Returns the same code it stores in result.code. details is reset first and filled only for a
// decisive answer.
uint32_t RunOCSP(X509* subject, X509* issuer, STACK_OF(X509) * trusted_vas,
                 const ValidationRun& run, std::span<const std::u16string> mapped,
                 ValidationResult& result, AnswerDetails* details) {
    // finish keeps the return value and result.code equal on every path.
    auto finish = [&](uint32_t code) {
        result.code = code;
        return code;
    };
    if (details != nullptr)
        *details = AnswerDetails{};
    std::vector<std::string> responders = BuildResponderList(subject, run, mapped);
    // Having no responder at all is an unknown outcome, not an error.
    if (responders.empty()) {
        result.flags |= kNoResponder;
        return finish(kResultUnknown);
    }
    // Without both certificates no id can be built, and the check ends as an error.
    platform::crypt::OcspCertIdPtr id(subject != nullptr && issuer != nullptr
                                          ? OCSP_cert_to_id(nullptr, subject, issuer)
                                          : nullptr);
    if (!id) {
        result.flags |= kRequestNotBuilt;
        run.DrainOpensslErrors(MessageClass::Error);
        return finish(kResultError);
    }
    platform::crypt::OcspRequestPtr request(BuildRequest(run, id.get()));
    if (!request) {
        result.flags |= kRequestNotBuilt;
        run.DrainOpensslErrors(MessageClass::Error);
        return finish(kResultError);
    }
    if (LogsBodies(run))
        run.Log(MessageClass::Debug, msg::kBody, {PrintRequest(request.get())});

    // Only the first responder's outcome is kept when nobody decides.
    uint32_t kept_code = kResultUnknown;
    uint32_t kept_transport_flags = 0;
    std::optional<OcspVerdict> kept_verdict;
    // Every responder is sent the same request, so a nonce is shared across all of them.
    for (size_t i = 0; i < responders.size(); ++i) {
        if (run.host.Logs(MessageClass::Debug))
            run.Log(MessageClass::Debug, msg::kAttemptingResponder, {responders[i]});
        uint32_t transport_code = kResultUnknown;
        uint32_t transport_flags = 0;
        platform::crypt::OcspResponsePtr response(
            SendToResponder(responders[i], run, request.get(), &transport_code, &transport_flags));
        if (response) {
            if (LogsBodies(run))
                run.Log(MessageClass::Debug, msg::kBody, {PrintResponse(response.get())});
            OcspVerdict verdict =
                VerifyResponse(response.get(), run, subject, trusted_vas, id.get(), request.get());
            // A good or revoked verdict ends the search at once. The flags added are those of this
            // exchange only, not of the responders before it.
            if (verdict.code == kResultGood || verdict.code == kResultRevoked) {
                result.flags |= verdict.flags | transport_flags;
                result.reason = verdict.reason;
                result.freshness = verdict.freshness;
                if (details != nullptr)
                    *details = AnswerDetails{verdict.nonce_matched, verdict.next_update};
                return finish(verdict.code);
            }
            // Only the first responder's undecided outcome is kept, whether a verdict or a
            // transport failure; later failures leave no trace in the result.
            if (i == 0) {
                kept_transport_flags = transport_flags;
                kept_verdict = verdict;
                kept_code = kResultUnknown;
            }
        } else if (i == 0) {
            kept_transport_flags = transport_flags;
            kept_code = transport_code;
        }
        // The rest would only be asked to be given up on.
        if (run.network.Spent())
            break;
    }
    // When the first responder gave a verdict, the code reported is unknown. When it failed in
    // transport, the code is the transport's, unknown or error.
    result.flags |= kept_transport_flags;
    if (kept_verdict) {
        result.flags |= kept_verdict->flags;
        result.freshness = kept_verdict->freshness;
    }
    return finish(kept_code);
}

}  // namespace engine
