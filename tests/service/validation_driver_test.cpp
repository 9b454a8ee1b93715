// Validations under a settings snapshot's policy: the response cache across users, the issuer
// check, the CRL fallback and nested validation of responder certificates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "common/cert/cert_lookup.h"
#include "engine/validation/validation_cache.h"
#include "messages/message_ids.h"
#include "platform/crypt/name_string.h"
#include "platform/text.h"
#include "tests/service/driver_fixture.h"
#include "tests/support/loopback_servers.h"

namespace engine_test {
namespace {

using namespace engine::result_flags;

TEST_F(DriverTest, CacheAnswersRepeatsOnlyUnderTheSamePolicy) {
    auto leaf = Leaf("leaf");
    auto stale = Leaf("stale");
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    settings::Settings alice;
    MapResponder(alice, responder.url());
    alice.SetMaxCacheLife(60);

    auto first = Run(leaf, alice);
    ASSERT_EQ(first.result.code, engine::kResultGood);
    EXPECT_EQ(first.result.flags & kFromCache, 0u);
    EXPECT_EQ(validator_.cache().size(), 1u);
    auto prime_stale = Run(stale, alice);
    ASSERT_EQ(prime_stale.result.code, engine::kResultGood);

    // No network from here on: a repeat must come from the cache.
    responder.Stop();
    auto repeat = Run(leaf, alice);
    EXPECT_EQ(repeat.returned, 1u);
    EXPECT_EQ(repeat.result.code, engine::kResultGood);
    EXPECT_NE(repeat.result.flags & kFromCache, 0u);
    EXPECT_EQ(repeat.status.dwError, 0u);
    EXPECT_TRUE(log_.Has(stelltext::msg::kCacheHit));

    // A caller with a smaller status block keeps its size and gets no freshness.
    const engine::ValidationContext policy = service::BuildValidationContext(alice.Snapshot());
    const platform::crypt::Certificate leaf_cert = LoadCertificate(leaf);
    const platform::crypt::Certificate ca_cert = LoadCertificate(ca_->self());
    engine::ValidationResult small_result;
    CERT_REVOCATION_STATUS small{};
    small.cbSize = 16;
    small.fHasFreshnessTime = 77;
    EXPECT_EQ(
        TakeAnswer(validator_.Validate({leaf_cert, ca_cert}, policy, host_), small_result, small),
        1u);
    EXPECT_EQ(small.cbSize, 16u);
    EXPECT_EQ(small.fHasFreshnessTime, 77);

    // Another user whose policy differs (a stricter responder policy, or a trusted VA) never
    // sees alice's answer: the request goes to the network, which is down.
    settings::Settings bob;
    MapResponder(bob, responder.url());
    bob.SetMaxCacheLife(60);
    bob.SetUntrustedBehavior(1);
    auto other = Run(leaf, bob);
    EXPECT_EQ(other.result.flags & kFromCache, 0u);
    EXPECT_NE(other.result.flags & kNetworkError, 0u);
    settings::Settings carol;
    MapResponder(carol, responder.url());
    carol.SetMaxCacheLife(60);
    std::string va = stwtest::ReadFileBytes(ca_->self().der);
    carol.Edit().AddTrustedVA(settings::CertBlob(va.begin(), va.end()));
    EXPECT_EQ(Run(leaf, carol).result.flags & kFromCache, 0u);
    // The same certificate with another issuer is another question.
    auto other_ca =
        stwtest::TestCa::CreateRoot(root_ / "other", "/CN=Validation Test Root/O=Stellwick");
    auto other_issuer = LoadCertificate(other_ca.self());
    EXPECT_EQ(Run(leaf, alice, nullptr, 0, &other_issuer).result.flags & kFromCache, 0u);

    // A request whose MaxCacheLife the entry has outlived goes to the network again.
    host_.shift += 2;
    alice.SetMaxCacheLife(1);
    auto expired = Run(stale, alice);
    EXPECT_EQ(expired.result.flags & kFromCache, 0u);
    EXPECT_NE(expired.result.flags & kNetworkError, 0u);
}

// A kept answer grows older while it is served and leaves at its response's nextUpdate, even
// when the requester's MaxCacheLife would keep it much longer.
TEST_F(DriverTest, CachedAnswerAgesAndLeavesAtItsNextUpdate) {
    auto leaf = Leaf("leaf");
    stwtest::OcspResponder responder;
    stwtest::ResponderOptions options;
    options.valid_minutes = 2;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true), options));
    settings::Settings settings;
    MapResponder(settings, responder.url());
    settings.SetMaxCacheLife(3600);
    settings.SetTreatUnknownAsError(false);
    auto fetched = Run(leaf, settings);
    ASSERT_EQ(fetched.result.code, engine::kResultGood) << fetched.result.flags;
    responder.Stop();

    host_.shift += 60;
    auto kept = Run(leaf, settings);
    EXPECT_EQ(kept.result.code, engine::kResultGood);
    EXPECT_NE(kept.result.flags & kFromCache, 0u);
    EXPECT_EQ(kept.result.freshness, fetched.result.freshness + 60);
    host_.shift += 15;
    EXPECT_EQ(Run(leaf, settings).result.freshness, fetched.result.freshness + 75);

    // Well past the nextUpdate (two minutes after the answer was made), well within the
    // MaxCacheLife: the network is asked again, and it is down.
    host_.shift += 225;
    auto outlived = Run(leaf, settings);
    EXPECT_EQ(outlived.result.flags & kFromCache, 0u);
    EXPECT_NE(outlived.result.flags & kNetworkError, 0u);
    EXPECT_EQ(outlived.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_EQ(validator_.cache().size(), 0u);
}

// How a second user's settings differ from those of the user whose fetched answer is cached.
enum class Difference {
    kNone,
    kNoneBothWithNonces,
    kProxy,  // the first user's answer came through a proxy of hers, the second goes direct
    kNonce,  // the second asks for nonces, the first did not
    kSkew,
    kResponderMapping,  // the same responder under another name
    kTrustedVa,
    kUntrustedBehavior,
};

struct PolicyCase {
    const char* name;
    Difference difference;
    bool served;  // the second user gets the first user's answer from the cache
};

class CachePolicyTest : public DriverTest, public ::testing::WithParamInterface<PolicyCase> {};

// The first user fetches a good answer; then the responder goes away and the second user asks
// about the same certificate: only settings that would have fetched and accepted that answer
// the same way may be answered from the cache, anyone else goes to the (dead) network.
TEST_P(CachePolicyTest, AnswerReachesOnlyAnEqualPolicy) {
    const PolicyCase& c = GetParam();
    auto leaf = Leaf("leaf");
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    settings::Settings first;
    MapResponder(first, responder.url());
    first.SetTreatUnknownAsError(false);
    first.SetEnableNonce(c.difference == Difference::kNoneBothWithNonces);
    std::optional<stwtest::ScriptedHttpPeer> proxy;
    if (c.difference == Difference::kProxy) {
        proxy.emplace(
            stwtest::ScriptedHttpPeer::Mode::kReplay,
            stwtest::OcspHttpReply(stwtest::CaptureOcspResponse(*ca_, leaf, responder.url())));
        first.SetUseProxy(true);
        first.SetProxyHost(u"127.0.0.1");
        first.SetProxyPort(static_cast<uint32_t>(proxy->port()));
    }
    settings::Settings second(first.Snapshot());
    second.SetUseProxy(false);
    switch (c.difference) {
        case Difference::kNone:
        case Difference::kNoneBothWithNonces:
        case Difference::kProxy:
            break;
        case Difference::kNonce:
            second.SetEnableNonce(true);
            break;
        case Difference::kSkew:
            second.SetMaxResponderSkew(first.GetMaxResponderSkew() + 1);
            break;
        case Difference::kResponderMapping: {
            const auto issuer = common::MakeCertIdentity(u"", LoadCertificate(ca_->self()));
            ASSERT_TRUE(second.Edit().RemoveResponder(issuer, 1));
            ASSERT_TRUE(second.Edit().AddResponder(
                issuer, platform::Utf8ToUtf16(
                            "http://localhost:" + std::to_string(responder.port()) + "/")));
            break;
        }
        case Difference::kTrustedVa: {
            std::string va = stwtest::ReadFileBytes(ca_->self().der);
            second.Edit().AddTrustedVA(settings::CertBlob(va.begin(), va.end()));
            break;
        }
        case Difference::kUntrustedBehavior:
            second.SetUntrustedBehavior(1);
            break;
    }

    auto fetched = Run(leaf, first);
    ASSERT_EQ(fetched.result.code, engine::kResultGood) << fetched.result.flags;
    ASSERT_EQ(fetched.result.flags & kFromCache, 0u);
    if (c.difference == Difference::kProxy) {
        ASSERT_EQ(proxy->accepted(), 1) << "fetched through the proxy";
    }
    responder.Stop();

    auto asked = Run(leaf, second);
    if (c.served) {
        EXPECT_EQ(asked.result.code, engine::kResultGood);
        EXPECT_NE(asked.result.flags & kFromCache, 0u);
    } else {
        EXPECT_EQ(asked.result.flags & kFromCache, 0u);
        EXPECT_NE(asked.result.flags & kNetworkError, 0u) << asked.result.flags;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CachePolicyTest,
    ::testing::Values(PolicyCase{"identical", Difference::kNone, true},
                      PolicyCase{"identical_with_nonces", Difference::kNoneBothWithNonces, true},
                      PolicyCase{"proxy", Difference::kProxy, false},
                      PolicyCase{"nonce", Difference::kNonce, false},
                      PolicyCase{"skew", Difference::kSkew, false},
                      PolicyCase{"responder_mapping", Difference::kResponderMapping, false},
                      PolicyCase{"trusted_va", Difference::kTrustedVa, false},
                      PolicyCase{"untrusted_behavior", Difference::kUntrustedBehavior, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DriverTest, CacheOnlyWithoutEntryLeavesTheCallersBlock) {
    auto leaf = Leaf("leaf");
    settings::Settings settings;
    MapResponder(settings, DeadUrl());
    const engine::ValidationContext policy = service::BuildValidationContext(settings.Snapshot());
    const platform::crypt::Certificate leaf_cert = LoadCertificate(leaf);
    const platform::crypt::Certificate ca_cert = LoadCertificate(ca_->self());
    CERT_REVOCATION_STATUS status{};
    status.cbSize = sizeof status;
    status.dwError = 0x1234;
    engine::ValidationResult result;
    result.code = engine::kResultRevoked;
    EXPECT_EQ(
        TakeAnswer(validator_.Validate({leaf_cert, ca_cert, true}, policy, host_), result, status),
        0u);
    EXPECT_EQ(status.dwError, 0x1234u);
    EXPECT_EQ(result.code, engine::kResultRevoked);
    EXPECT_EQ(result.flags, 0u);
    EXPECT_FALSE(log_.Has(stelltext::msg::kAttemptingResponder));
}

TEST_F(DriverTest, IssuerThatDidNotSignTheSubjectIsNotBelieved) {
    auto leaf = Leaf("leaf");
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    // Same name as the real CA, another key.
    auto impostor =
        stwtest::TestCa::CreateRoot(root_ / "impostor", "/CN=Validation Test Root/O=Stellwick");
    auto impostor_cert = LoadCertificate(impostor.self());
    settings::Settings settings;
    MapResponder(settings, responder.url());
    settings.SetMaxCacheLife(0);
    auto outcome = Run(leaf, settings, nullptr, 0, &impostor_cert);
    EXPECT_EQ(outcome.returned, 0u);
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_EQ(outcome.result.flags, kIssuerNotFound);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_TRUE(log_.Has(stelltext::msg::kIssuerNotFound));
    EXPECT_FALSE(log_.Has(stelltext::msg::kAttemptingResponder));
}

struct CrlCase {
    bool revoke;
    uint32_t expected_code;
    uint32_t expected_error;
};

class CrlFallbackTest : public DriverTest, public ::testing::WithParamInterface<CrlCase> {};

TEST_P(CrlFallbackTest, LoadedCrlDecidesWhenOcspCannot) {
    auto leaf = Leaf("leaf");
    if (GetParam().revoke)
        ca_->Revoke(leaf, "keyCompromise");
    auto crl = engine::CRLIndex::Open(ca_->GenerateCrl("ca"));
    ASSERT_TRUE(crl);
    settings::Settings settings;
    MapResponder(settings, DeadUrl());
    settings.SetEnableCRLCaching(true);
    settings.SetTreatUnknownAsError(false);
    settings.SetMaxCacheLife(60);
    TestHost user(log_);
    user.crls[crl->IssuerText()] = crl;

    auto outcome = Run(leaf, settings, &user);
    EXPECT_EQ(outcome.result.code, GetParam().expected_code);
    EXPECT_NE(outcome.result.flags & kFromCachedCrl, 0u);
    EXPECT_EQ(outcome.status.dwError, GetParam().expected_error);
    EXPECT_EQ(outcome.status.dwReason, 0u);
    EXPECT_TRUE(crl->IsSignatureVerified());
    EXPECT_EQ(validator_.cache().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Crl, CrlFallbackTest,
                         ::testing::Values(CrlCase{true, engine::kResultRevoked, CRYPT_E_REVOKED},
                                           CrlCase{false, engine::kResultGood, 0}));

TEST_F(DriverTest, ResponderCertificateValidatedNestedForTheSameUser) {
    auto leaf = Leaf("leaf");
    auto signer = Responder("plain responder", false);  // no id-pkix-ocsp-nocheck
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, signer));
    settings::Settings settings;
    MapResponder(settings, responder.url());
    settings.SetUntrustedBehavior(2);
    settings.SetMaxCacheLife(0);
    settings.SetTreatUnknownAsError(false);
    TestHost user(log_);

    auto outcome = Run(leaf, settings, &user);
    // The responder's own status comes from itself: a certificate never vouches for itself, so
    // the nested validation ends at once with an untrusted answer and the leaf stays unknown.
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_NE(outcome.result.flags & kUntrustedResponse, 0u);
    ASSERT_EQ(user.validated.size(), 1u);
    EXPECT_EQ(user.validated[0].first, "plain responder");
    EXPECT_EQ(user.validated[0].second, engine::kResultUnknown);
    EXPECT_TRUE(log_.Has(stelltext::msg::kVerifyingCertificate));
}

TEST_F(DriverTest, RespondersVouchingForEachOtherEndInsteadOfNestingWithoutEnd) {
    auto leaf = Leaf("leaf");
    auto first_signer = Responder("first responder", false);
    auto second_signer = Responder("second responder", false);
    stwtest::OcspResponder first, second;
    ASSERT_TRUE(first.Start(*ca_, first_signer));
    ASSERT_TRUE(second.Start(*ca_, second_signer));
    settings::Settings settings;
    MapResponder(settings, first.url());
    ASSERT_TRUE(
        settings.Edit().AddResponder(common::MakeCertIdentity(u"", LoadCertificate(ca_->self())),
                                     platform::Utf8ToUtf16(second.url())));
    settings.SetUntrustedBehavior(2);
    settings.SetMaxCacheLife(0);
    settings.SetTreatUnknownAsError(false);
    TestHost user(log_);

    // Each responder's status comes from the other one, whose status comes from the first: a
    // signer already being validated is not validated again, and nesting stops two deep.
    auto outcome = Run(leaf, settings, &user);
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_NE(outcome.result.flags & kUntrustedResponse, 0u);
    ASSERT_FALSE(user.validated.empty());
    EXPECT_LE(user.validated.size(), 4u);
    for (const auto& [name, code] : user.validated)
        EXPECT_NE(code, engine::kResultGood) << name;
}

}  // namespace
}  // namespace engine_test
