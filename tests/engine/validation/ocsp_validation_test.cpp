// Validation's OCSP path against real `openssl ocsp` responders on loopback.
#include <gtest/gtest.h>

#include <ctime>

#include "engine/validation/message_ids.h"
#include "tests/engine/validation/validation_fixture.h"
#include "tests/support/loopback_servers.h"

namespace engine_test {
namespace {

using namespace engine::result_flags;

// kCa signs with the CA's own certificate; the two delegate kinds sign with a responder
// certificate issued by the CA, with the no-check extension for kDelegateNoCheck only.
enum class Signer { kCa, kDelegateNoCheck, kDelegate };

// One row of the policy table: who signs, the untrusted_behavior given to Context, the verdict
// FixedSignerValidator returns, the result code expected, and whether the validator must have been
// called.
struct PolicyCase {
    Signer signer;
    uint32_t untrusted_behavior;
    int validator_verdict;  // what the nested validation answers, when it is asked
    uint32_t expected_code;
    // Compared with calls > 0, so true means asked at least once and false means never asked.
    bool validator_asked;
};

class ResponderPolicyTest : public ValidationTest,
                            public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ResponderPolicyTest, SignerAcceptedAsThePolicySays) {
    const PolicyCase& c = GetParam();
    // The CA is the default signer; Responder replaces it for both delegate kinds, with nocheck
    // set only when the row is kDelegateNoCheck.
    stwtest::IssuedCert signer = ca_->self();
    if (c.signer != Signer::kCa)
        signer = Responder("responder", c.signer == Signer::kDelegateNoCheck);
    auto leaf = Leaf("leaf");
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, signer));

    // The validator lives on the stack and signer_validator_ points at it, so it must outlive the
    // Validate call below.
    FixedSignerValidator validator(c.validator_verdict);
    auto context = Context(c.untrusted_behavior);
    signer_validator_ = &validator;
    // The responder is the only mapped responder, and Leaf("leaf") carries no AIA URL, so this one
    // responder decides the outcome.
    auto outcome = Validate(leaf, context, {responder.url()});

    EXPECT_EQ(outcome.result.code, c.expected_code);
    EXPECT_EQ(validator.calls > 0, c.validator_asked);
    // An accepted response gives one good answer with a freshness time and no untrusted flag.
    if (c.expected_code == engine::kResultGood) {
        EXPECT_EQ(outcome.returned, 1u);
        EXPECT_EQ(outcome.status.dwError, 0u);
        EXPECT_EQ(outcome.status.fHasFreshnessTime, TRUE);
        EXPECT_EQ(outcome.result.flags & kUntrustedResponse, 0u);
    } else {
        EXPECT_EQ(outcome.returned, 0u);
        EXPECT_NE(outcome.result.flags & kUntrustedResponse, 0u);
        EXPECT_TRUE(log_.Has(engine::msg::kUntrustedResponse));
        EXPECT_EQ(outcome.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
    }
}

// Reading the rows: verdict 0 accepts, 1 and 2 reject; behaviour 0 takes only the no-check
// delegate, behaviour 1 takes every signer without asking, and behaviour 2 takes the no-check
// delegate unasked (even with verdict 2) and asks about the others, e.g. kDelegate with verdict 1
// ends unknown.
INSTANTIATE_TEST_SUITE_P(
    Policies, ResponderPolicyTest,
    ::testing::Values(
        // The CA signing its own answers lacks the no-check extension like any delegate.
        PolicyCase{Signer::kCa, 0, 0, engine::kResultUnknown, false},
        PolicyCase{Signer::kCa, 1, 0, engine::kResultGood, false},
        // Behaviour 2 asks for the signer to be validated; the CA is the certificate's own
        // issuer, so a good answer for it lets the response through.
        PolicyCase{Signer::kCa, 2, 0, engine::kResultGood, true},
        PolicyCase{Signer::kCa, 2, 2, engine::kResultUnknown, true},
        PolicyCase{Signer::kDelegateNoCheck, 0, 0, engine::kResultGood, false},
        PolicyCase{Signer::kDelegateNoCheck, 1, 0, engine::kResultGood, false},
        PolicyCase{Signer::kDelegateNoCheck, 2, 2, engine::kResultGood, false},
        PolicyCase{Signer::kDelegate, 0, 0, engine::kResultUnknown, false},
        PolicyCase{Signer::kDelegate, 1, 0, engine::kResultGood, false},
        PolicyCase{Signer::kDelegate, 2, 0, engine::kResultGood, true},
        PolicyCase{Signer::kDelegate, 2, 1, engine::kResultUnknown, true}));

// The reason name handed to openssl, then the reason expected in the engine's result and the one
// expected in the status block.
struct ReasonCase {
    const char* openssl_reason;
    uint32_t result_reason;
    uint32_t status_reason;
};

class RevocationReasonTest : public ValidationTest,
                             public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(RevocationReasonTest, RevokedWithTheReason) {
    const ReasonCase& c = GetParam();
    auto leaf = Leaf("leaf");
    // Revocation has to happen before the responder starts, since openssl ocsp reads the CA
    // database only once.
    ca_->Revoke(leaf, c.openssl_reason);
    stwtest::OcspResponder responder;
    // A no-check delegate is accepted under the default behaviour 0, so only the revocation is
    // being tested.
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    auto context = Context();
    auto outcome = Validate(leaf, context, {responder.url()});
    EXPECT_EQ(outcome.returned, 0u);
    EXPECT_EQ(outcome.result.code, engine::kResultRevoked);
    EXPECT_EQ(outcome.result.reason, c.result_reason);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_REVOKED);
    EXPECT_EQ(outcome.status.dwReason, c.status_reason);
    EXPECT_EQ(outcome.status.fHasFreshnessTime, TRUE);
    // The response is produced by this run, so its age in seconds stays well under ten minutes.
    EXPECT_LT(outcome.status.dwFreshnessTime, 600u);
}

// For removeFromCRL and unspecified the result keeps reasons 7 and 8, but the status block reports
// 0.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RevocationReasonTest,
    ::testing::Values(ReasonCase{"keyCompromise", 1, 1}, ReasonCase{"CACompromise", 2, 2},
                      ReasonCase{"affiliationChanged", 3, 3}, ReasonCase{"superseded", 4, 4},
                      ReasonCase{"cessationOfOperation", 5, 5}, ReasonCase{"certificateHold", 6, 6},
                      ReasonCase{"removeFromCRL", 7, 0}, ReasonCase{"unspecified", 8, 0}));

// A certificate of the CA that its database does not know: the responder answers unknown.
stwtest::IssuedCert Unrecorded(const stwtest::TestCa& ca, const std::filesystem::path& dir) {
    // Signed straight with the CA key by openssl x509 rather than through ca->Issue, so the
    // responder's database never hears of it.
    stwtest::IssuedCert cert;
    cert.key = dir / "unrecorded.key";
    cert.cert = dir / "unrecorded.pem";
    cert.der = dir / "unrecorded.der";
    auto csr = dir / "unrecorded.csr";
    // EXPECT rather than ASSERT: a failed step is reported, and the paths are still returned to
    // the caller.
    EXPECT_TRUE(stwtest::Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  cert.key.string(), "-subj", "/CN=Unrecorded/O=Stellwick", "-out",
                                  csr.string()}));
    // The fixed serial together with the CA as issuer makes the certificate one that the responder
    // must answer about without having a record of it.
    EXPECT_TRUE(
        stwtest::Openssl({"x509", "-req", "-in", csr.string(), "-CA", ca.self().cert.string(),
                          "-CAkey", ca.self().key.string(), "-set_serial", "777777", "-days", "30",
                          "-out", cert.cert.string()}));
    // A DER copy is written because LoadCertificate reads cert.der.
    EXPECT_TRUE(stwtest::Openssl(
        {"x509", "-in", cert.cert.string(), "-outform", "DER", "-out", cert.der.string()}));
    return cert;
}

TEST_F(ValidationTest, UnknownAnswerAndTreatUnknownAsError) {
    auto leaf = Unrecorded(*ca_, root_.path());
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));

    auto context = Context();
    auto outcome = Validate(leaf, context, {responder.url()});
    // By default an unknown answer stays unknown, carries kUnknownToResponder, and gives no
    // freshness time.
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_NE(outcome.result.flags & kUnknownToResponder, 0u);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_EQ(outcome.status.fHasFreshnessTime, FALSE);

    // With treat_unknown_as_error the same answer becomes an error, reported in the status block
    // as revoked with reason 0 and logged as kUnknownAsError.
    auto strict = Context();
    strict.treat_unknown_as_error = true;
    outcome = Validate(leaf, strict, {responder.url()});
    EXPECT_EQ(outcome.result.code, engine::kResultError);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_REVOKED);
    EXPECT_EQ(outcome.status.dwReason, 0u);
    EXPECT_TRUE(log_.Has(engine::msg::kUnknownAsError));
}

TEST_F(ValidationTest, NoResponderAtAll) {
    auto leaf = Leaf("leaf", DeadUrl());  // AIA names one, but AIA is off
    auto context = Context();
    // With AIA off and no mapped responders, no URL is left, so the flags hold kNoResponder alone
    // and no attempt is logged.
    context.enable_aia = false;
    auto outcome = Validate(leaf, context, {});
    EXPECT_EQ(outcome.result.flags, kNoResponder);
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_FALSE(log_.Has(engine::msg::kAttemptingResponder));

    // Here the code becomes an error, yet the status stays CRYPT_E_NO_REVOCATION_CHECK, unlike the
    // unknown-from-responder case.
    context.treat_unknown_as_error = true;
    outcome = Validate(leaf, context, {});
    EXPECT_EQ(outcome.result.code, engine::kResultError);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
}

TEST_F(ValidationTest, RespondersAskedInOrderFirstOneDown) {
    // openssl ocsp reads the CA database once: everything is issued before it starts.
    int port = stwtest::FreeTcpPort();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Mapped first, then AIA, then the default responder.
    auto leaf = Leaf("leaf", url);
    stwtest::ResponderOptions options;
    options.port = port;
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true), options));
    auto context = Context();
    context.use_default_responder = true;
    context.default_responder_url = u"http://127.0.0.1:1/default";
    // The dead mapped URL is tried first and fails; the AIA responder then answers good, so the
    // default on port 1 is never tried.
    auto outcome = Validate(leaf, context, {DeadUrl()});
    EXPECT_EQ(outcome.result.code, engine::kResultGood);
    // The failure of the first responder leaves no network-error flag once a later one has
    // answered.
    EXPECT_EQ(outcome.result.flags & kNetworkError, 0u) << outcome.result.flags;

    std::vector<std::string> attempted;
    for (const auto& line : log_.lines()) {
        if (line.id == engine::msg::kAttemptingResponder)
            attempted.push_back(std::get<std::string>(line.arguments.at(0)));
    }
    // The default responder comes last and is not reached once the AIA one answered.
    ASSERT_EQ(attempted.size(), 2u);
    EXPECT_EQ(attempted[1], responder.url());
}

TEST_F(ValidationTest, FirstUnknownThenUnreachableKeepsTheFirstOutcome) {
    auto leaf = Unrecorded(*ca_, root_.path());
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    auto context = Context();
    // The first responder answers unknown and the second cannot be reached; the unknown outcome is
    // kept without any network-error flag.
    auto outcome = Validate(leaf, context, {responder.url(), DeadUrl()});
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_NE(outcome.result.flags & kUnknownToResponder, 0u);
    EXPECT_EQ(outcome.result.flags & kNetworkError, 0u);
}

TEST_F(ValidationTest, OnlyResponderDownIsANetworkError) {
    auto leaf = Leaf("leaf");
    auto context = Context();
    auto outcome = Validate(leaf, context, {DeadUrl()});
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    // An unreachable sole responder gives unknown with kNetworkError as its only flag.
    EXPECT_EQ(outcome.result.flags, kNetworkError);
    // A scheme other than http counts as an error with kBadResponderUrl, not as a network failure.
    auto bad = Validate(leaf, context, {"ftp://127.0.0.1/"});
    EXPECT_EQ(bad.result.code, engine::kResultError);
    EXPECT_EQ(bad.result.flags, kBadResponderUrl);
}

// A response without nextUpdate says nothing of how long it holds: once older than the allowed
// skew it is stale, so a captured one cannot be replayed later. One with nextUpdate holds until
// then.
TEST_F(ValidationTest, ResponseWithoutNextUpdateIsCurrentOnlyWithinTheSkew) {
    auto leaf = Leaf("leaf");
    auto signer = Responder("responder", true);
    stwtest::OcspResponder undated, dated;
    stwtest::ResponderOptions ten_minutes;
    ten_minutes.valid_minutes = 10;
    ASSERT_TRUE(undated.Start(*ca_, signer));
    ASSERT_TRUE(dated.Start(*ca_, signer, ten_minutes));
    // Each peer replays the bytes captured once from its responder, so every request gets the same
    // old response.
    stwtest::ScriptedHttpPeer replay_undated(
        stwtest::ScriptedHttpPeer::Mode::kReplay,
        stwtest::OcspHttpReply(stwtest::CaptureOcspResponse(*ca_, leaf, undated.url())));
    stwtest::ScriptedHttpPeer replay_dated(
        stwtest::ScriptedHttpPeer::Mode::kReplay,
        stwtest::OcspHttpReply(stwtest::CaptureOcspResponse(*ca_, leaf, dated.url())));
    // The host's clock runs at least 3 s ahead of the capture, e.g. capture at T and host at T+3.
    host_.now = static_cast<int64_t>(std::time(nullptr)) + 3;  // both captured 3 s ago or more

    auto context = Context();
    context.enable_aia = false;
    // A 1 s skew makes the undated response, at least 3 s old, stale (kInvalidTime), while the
    // dated one still holds for its 10 minutes.
    context.max_responder_skew = 1;
    auto stale = Validate(leaf, context, {replay_undated.url()});
    EXPECT_EQ(stale.result.code, engine::kResultUnknown);
    EXPECT_EQ(stale.result.flags, kInvalidTime);
    EXPECT_EQ(Validate(leaf, context, {replay_dated.url()}).result.code, engine::kResultGood);
    // A 60 s skew covers the 3 s age, so the undated response is current again.
    context.max_responder_skew = 60;
    EXPECT_EQ(Validate(leaf, context, {replay_undated.url()}).result.code, engine::kResultGood);
}

// The responder's certificate is judged at the host's time, as the response is: one that ended
// before that time signs nothing the host accepts, whatever the machine's clock says.
TEST_F(ValidationTest, ResponderCertificateIsJudgedAtTheHostsTime) {
    const std::time_t real_now = std::time(nullptr);
    stwtest::CertSpec spec;
    spec.subject = "/CN=short-lived responder/O=Stellwick";
    spec.ocsp_signing = true;
    spec.ocsp_nocheck = true;
    // The responder certificate ends 60 s after the real time.
    const std::time_t ends = real_now + 60;
    char not_after[16];
    // GeneralizedTime as YYYYMMDDHHMMSSZ: 15 characters plus the NUL fit in 16.
    std::strftime(not_after, sizeof not_after, "%Y%m%d%H%M%SZ", std::gmtime(&ends));
    spec.not_after = not_after;
    stwtest::OcspResponder responder;
    stwtest::ResponderOptions ten_minutes;
    ten_minutes.valid_minutes = 10;
    auto leaf = Leaf("leaf");
    ASSERT_TRUE(responder.Start(*ca_, ca_->Issue("short-lived", spec), ten_minutes));
    auto context = Context();
    context.enable_aia = false;
    // At the real time the responder certificate is still valid, so the answer is good.
    host_.now = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(Validate(leaf, context, {responder.url()}).result.code, engine::kResultGood);

    // At real time + 120 s the certificate ended 60 s earlier, while the 10-minute response is
    // still current, so only the signer is rejected.
    host_.now = static_cast<int64_t>(real_now) + 120;  // the response still holds then
    auto late = Validate(leaf, context, {responder.url()});
    EXPECT_EQ(late.result.code, engine::kResultUnknown);
    EXPECT_EQ(late.result.flags, kUntrustedResponse);
}

TEST_F(ValidationTest, NonceEchoedByTheResponder) {
    auto leaf = Leaf("leaf");
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    auto context = Context();
    // With a nonce sent, the openssl responder echoes it, so kNonceMatch must be logged and
    // kNonceFailed left clear.
    context.enable_nonce = true;
    auto outcome = Validate(leaf, context, {responder.url()});
    EXPECT_EQ(outcome.result.code, engine::kResultGood);
    EXPECT_EQ(outcome.result.flags & kNonceFailed, 0u);
    EXPECT_TRUE(log_.Has(engine::msg::kNonceMatch));
}

}  // namespace
}  // namespace engine_test
