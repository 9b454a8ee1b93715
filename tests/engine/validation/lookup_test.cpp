// The store lookup, the CryptoW32 contexts, start-up and the response cache on their own.
#include <gtest/gtest.h>

#include <openssl/err.h>

#include "common/cert/cert_lookup.h"
#include "engine/validation/crypto_w32.h"
#include "engine/validation/store_lookup.h"
#include "engine/validation/validation_cache.h"
#include "engine/validation/validation_startup.h"
#include "platform/impersonation.h"
#include "tests/engine/validation/validation_fixture.h"
#include "tests/support/test_users.h"

namespace engine_test {
namespace {

// Gives the subject as common::NameText prints it, which is the text FindCertBySubjectText is
// queried with.
std::string SubjectText(const platform::crypt::Certificate& cert) {
    return common::NameText(X509_get_subject_name(cert.x509()));
}

TEST_F(ValidationTest, FindsValidCertificatesBySubjectTextOnly) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=Expired Intermediate/O=Stellwick";
    spec.not_after = "20210101000000Z";
    auto expired = ca_->Issue("expired", spec);
    // Both intermediates go into the machine "CA" store. Apart from the subject, they differ only
    // in notAfter.
    AddToMachineStore(u"CA", expired);
    spec.subject = "/CN=Current Intermediate/O=Stellwick";
    spec.not_after = "20491231235959Z";
    auto current = ca_->Issue("current", spec);
    AddToMachineStore(u"CA", current);

    auto expired_cert = LoadCertificate(expired);
    RecordingLog log;
    TestHost host(log);
    const std::vector<platform::crypt::Certificate> none;
    // An empty list leaves the store alone to answer. The expired certificate is there but past
    // its notAfter, so it is not found.
    EXPECT_FALSE(engine::FindCertBySubjectText(SubjectText(expired_cert), none, host));
    auto found = engine::FindCertBySubjectText(SubjectText(LoadCertificate(current)), none, host);
    ASSERT_TRUE(found);
    EXPECT_EQ(X509_cmp(found.get(), LoadCertificate(current).x509()), 0);
    // The printed subject must match as a whole, not just its last value.
    EXPECT_FALSE(engine::FindCertBySubjectText("2.5.4.3=Other, 2.5.4.10=Stellwick", none, host));
    // Validity is judged at the host's time, not the machine's.
    host.now = 1600000000;  // September 2020, before the expired one ended
    // With the host clock set before that notAfter, the same certificate is found.
    EXPECT_TRUE(engine::FindCertBySubjectText(SubjectText(expired_cert), none, host));
    // Restores the host clock so the list checks below are judged at the present time.
    host.now = std::time(nullptr);

    // The lookup's own certificates answer first; an expired one does not.
    stwtest::CertSpec listed_spec;
    listed_spec.subject = "/CN=Only Listed/O=Stellwick";
    auto listed = LoadCertificate(ca_->Issue("listed", listed_spec));
    // listed is in no store, so finding it shows the list is searched. expired_cert in the same
    // list is still refused.
    std::vector<platform::crypt::Certificate> list{listed, expired_cert};
    EXPECT_TRUE(engine::FindCertBySubjectText(SubjectText(listed), list, host));
    EXPECT_FALSE(engine::FindCertBySubjectText(SubjectText(expired_cert), list, host));
}

TEST_F(ValidationTest, StoreLookupAnswersOnlyCertificateSearches) {
    platform::crypt::X509StorePtr store(X509_STORE_new());
    // Adds the engine's lookup method to a fresh store; the store itself never holds a certificate
    // here.
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), engine::StoreLookupMethod());
    ASSERT_NE(lookup, nullptr);
    auto root = LoadCertificate(ca_->self());
    X509_NAME* name = X509_get_subject_name(root.x509());
    platform::crypt::StoreCtxPtr context(X509_STORE_CTX_new());
    ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), nullptr, nullptr), 1);
    // Until it is told whom to ask, the lookup answers nothing.
    EXPECT_EQ(X509_STORE_CTX_get_obj_by_subject(context.get(), X509_LU_X509, name), nullptr);
    // The failed search leaves entries in OpenSSL's error queue. Clearing it keeps them from being
    // read as a later error.
    ERR_clear_error();

    RecordingLog log;
    TestHost host(log);
    // After it is given an empty list and the host, the same subject search returns the CA's root
    // certificate.
    engine::StoreLookupSetSource(lookup, {}, host);
    X509_OBJECT* object = X509_STORE_CTX_get_obj_by_subject(context.get(), X509_LU_X509, name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(X509_cmp(X509_OBJECT_get0_X509(object), root.x509()), 0);
    X509_OBJECT_free(object);

    ERR_clear_error();
    object = X509_OBJECT_new();
    // Asking the lookup for a CRL returns 0 and queues X509_R_WRONG_LOOKUP_TYPE, which is read
    // back below.
    EXPECT_EQ(X509_LOOKUP_by_subject(lookup, X509_LU_CRL, name, object), 0);
    X509_OBJECT_free(object);
    unsigned long error = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(error), X509_R_WRONG_LOOKUP_TYPE);
    ERR_clear_error();
}

TEST(CryptoStartTest, StartAndStopCanBeRepeated) {
    stwtest::TempRoot root;
    for (int round = 0; round < 3; ++round) {
        // Three rounds show that InitializeValidation works again after ReleaseValidation.
        ASSERT_EQ(engine::InitializeValidation(), 0);
        std::vector<uint8_t> data{1, 2, 3};
        EXPECT_TRUE(engine::CryptoW32Sha1(data));
        EXPECT_EQ(engine::ReleaseValidation(), 0);
        // Between rounds CryptoW32Sha1 fails, so the release really took the hashing context away.
        EXPECT_FALSE(engine::CryptoW32Sha1(data));
    }
}

TEST(CryptoStartTest, SigningContextIsTheServicesEvenWhenAUserSignsFirst) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    ASSERT_EQ(engine::InitializeValidation(), 0);
    {
        platform::Impersonation as_alice(alice.uid, alice.gid);
        ASSERT_TRUE(as_alice.ok());
        // The first signing context is created while alice is the effective user.
        EXPECT_EQ(engine::CryptoW32EnsureSigning(), 0);
        // CryptoW32EnsureSigning must leave the thread's effective uid as it found it.
        EXPECT_EQ(geteuid(), alice.uid);  // the thread is still alice's afterwards
    }
    // The recorded owner is the process's real uid, not alice's.
    EXPECT_EQ(engine::CryptoW32SigningOwner(), std::optional<uid_t>(getuid()));
    engine::ReleaseValidation();
}

// Each cache test runs between InitializeValidation and ReleaseValidation, under its own TempRoot.
class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(engine::InitializeValidation(), 0); }
    void TearDown() override { engine::ReleaseValidation(); }
    stwtest::TempRoot root_;
};

TEST_F(CacheTest, EntriesAnswerOnlyTheirOwnCertificateAndAreCapped) {
    engine::ValidationCache cache;
    const int64_t now = 1000000;
    std::vector<uint8_t> issuer{9, 9}, policy{7};
    engine::ValidationResult revoked{engine::kResultRevoked, 1, 5, 0};
    // Entries are told apart by their bytes, issuer and policy, not by the key alone.
    std::vector<uint8_t> first{1, 2, 3}, second{1, 2, 4};
    // The key must be non-zero. The second entry is then stored under this same key, so a match on
    // the key alone would mix the two answers.
    uint32_t first_key = engine::ValidationCache::CertificateKey(first);
    ASSERT_NE(first_key, 0u);
    ASSERT_TRUE(cache.Add({first, issuer, policy}, first_key, revoked, now, 60));
    ASSERT_TRUE(
        cache.Add({second, issuer, policy}, first_key, {engine::kResultGood, 0, 5, 0}, now, 60));
    uint32_t key = 0, returned = 9;
    engine::ValidationResult result;
    CERT_REVOCATION_STATUS status{};
    status.cbSize = sizeof status;
    EXPECT_TRUE(cache.Lookup({first, issuer, policy}, 60, now, &result, &key));
    // A revoked answer read from the cache maps to CRYPT_E_REVOKED, and TakeAnswer returns 0.
    returned = TakeAnswer(result, result, status);
    EXPECT_EQ(key, first_key);
    EXPECT_EQ(result.code, engine::kResultRevoked);
    EXPECT_EQ(status.dwError, CRYPT_E_REVOKED);
    EXPECT_EQ(returned, 0u);
    std::vector<uint8_t> other_policy{8}, other_issuer{9, 8};
    // The same bytes under another policy or another issuer miss, so both belong to what
    // identifies an entry.
    EXPECT_FALSE(cache.Lookup({first, issuer, other_policy}, 60, now, &result, &key));
    EXPECT_FALSE(cache.Lookup({first, other_issuer, policy}, 60, now, &result, &key));

    // Five entries more than kMaxCacheEntries. The low two bytes of i keep each certificate
    // distinct, and the count stops at the cap.
    for (size_t i = 0; i < engine::kMaxCacheEntries + 5; ++i) {
        std::vector<uint8_t> cert{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xAA};
        cache.Add({cert, issuer, policy}, static_cast<uint32_t>(i), revoked, now, 60);
    }
    EXPECT_EQ(cache.size(), engine::kMaxCacheEntries);
}

// An entry lives as long as the policy that stored it said (and its answer's nextUpdate); a
// requester's own MaxCacheLife only decides what that requester takes from the cache.
TEST_F(CacheTest, AnEntryLivesByItsStoredLifeWhateverTheRequestersLife) {
    engine::ValidationCache cache;
    const int64_t now = 1000000;
    const std::vector<uint8_t> issuer{9}, policy{7}, hour{1}, minute{2}, until{3};
    const engine::ValidationResult good{engine::kResultGood, 0, 0, 0};
    // add stores the same good answer for each certificate under that certificate's own key. Only
    // until passes a next_update.
    auto add = [&](const std::vector<uint8_t>& cert, uint32_t life, int64_t next_update = 0) {
        return cache.Add({cert, issuer, policy}, engine::ValidationCache::CertificateKey(cert),
                         good, now, life, next_update);
    };
    ASSERT_TRUE(add(hour, 3600));
    ASSERT_TRUE(add(minute, 60));
    // until asks for 3600 s, but its nextUpdate comes 30 s later, so it ends at now + 30.
    ASSERT_TRUE(add(until, 3600, now + 30));
    auto hit = [&](const std::vector<uint8_t>& cert, uint32_t max_cache_life, int64_t at) {
        engine::ValidationResult result;
        uint32_t key = 0;
        return cache.Lookup({cert, issuer, policy}, max_cache_life, at, &result, &key);
    };
    // A requester that takes nothing older than a second finds none, and takes none away.
    for (const auto* cert : {&hour, &minute, &until})
        EXPECT_FALSE(hit(*cert, 1, now + 5));
    // The lookups refused under a 1 s limit removed nothing, so all three entries remain.
    EXPECT_EQ(cache.size(), 3u);
    for (const auto* cert : {&hour, &minute, &until})
        EXPECT_TRUE(hit(*cert, 3600, now + 5));
    // Each ends with its own life, for every requester.
    EXPECT_FALSE(hit(until, 3600, now + 30)) << "ends at its nextUpdate";
    EXPECT_TRUE(hit(minute, 3600, now + 59));
    // minute lives 60 s: it is found at +59 and gone at +60, so the end is exclusive.
    EXPECT_FALSE(hit(minute, 3600, now + 60)) << "ends after the storing policy's life";
    EXPECT_TRUE(hit(hour, 3600, now + 3599));
    // A requester that allows 7200 s still cannot keep hour past its stored 3600.
    EXPECT_FALSE(hit(hour, 7200, now + 3600));
    // Each entry was looked up after it ended and none remains, so ended entries leave the cache.
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace engine_test
