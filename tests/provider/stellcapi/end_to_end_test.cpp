// Revocation checks as any application makes them: CertVerifyRevocation in a process of a real
// user, the dispatcher, the provider, the real service and a real OCSP responder.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/revocation_api.h"
#include "tests/provider/stellcapi/provider_world.h"
#include "tests/support/loopback_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace stwtest::check_answers;

// A higher UpdateVersion of the defaults makes the service reload a user's settings.
void SaveSettings(std::u16string_view location, bool enable_agent, bool treat_unknown_as_error,
                  int32_t update_version = 0) {
    settings::Settings settings;
    settings.SetUpdateVersion(update_version);
    settings.SetEnableAgent(enable_agent);
    settings.SetTreatUnknownAsError(treat_unknown_as_error);
    ASSERT_TRUE(settings.SaveToLocation(location));
}

class ProviderEndToEndTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
    }
    void TearDown() override { world_.StopService(); }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
};

#define EXPECT_ANSWER(result, code, text)                                      \
    do {                                                                       \
        EXPECT_EQ((result).exit_code, code) << (result).out << (result).err;   \
        EXPECT_NE((result).out.find(text), std::string::npos) << (result).out; \
    } while (0)

TEST_F(ProviderEndToEndTest, AnswersForEachUserAndStopsAtTheFirstFailedCertificate) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    const std::string good = world_.Issue("good");
    const std::string revoked = world_.Issue("revoked");
    const std::string unknown = world_.Issue("unknown");
    const std::string also_good = world_.Issue("also-good");
    world_.Revoke("revoked", "keyCompromise");
    world_.Forget("unknown");
    ASSERT_TRUE(world_.StartResponder()) << world_.error();
    SaveSettings(settings::DefaultSettingsLocation(), true, false);
    SaveSettings(settings::SystemSettingsLocation(), true, true);
    ASSERT_TRUE(world_.StartService()) << world_.error();

    // Issuers come from the machine's Root store, or from the caller.
    EXPECT_ANSWER(world_.Check(alice, {good}), kExitGood, "result: TRUE");
    auto answer = world_.Check(alice, {revoked, "--issuer", world_.ca_der().string()});
    EXPECT_ANSWER(answer, kExitRevoked, kRevoked);
    EXPECT_NE(answer.out.find("dwReason: 1 key compromise"), std::string::npos) << answer.out;
    EXPECT_ANSWER(world_.Check(alice, {unknown}), kExitFailed, kNoCheck);

    // The second of three is revoked: its index comes back and the third is never asked.
    answer = world_.Check(alice, {good, revoked, also_good});
    EXPECT_ANSWER(answer, kExitRevoked, kRevoked);
    EXPECT_NE(answer.out.find("dwIndex: 1"), std::string::npos) << answer.out;
    answer = world_.Check(alice, {good, also_good, unknown});
    EXPECT_ANSWER(answer, kExitFailed, kNoCheck);
    EXPECT_NE(answer.out.find("dwIndex: 2"), std::string::npos) << answer.out;

    // Type 42 in the system user's name: its settings treat unknown as an error. Root may ask
    // so; a user may not, and the service refuses.
    answer = world_.Check(std::nullopt, {"--user", "SYSTEM", unknown});
    EXPECT_ANSWER(answer, kExitRevoked, kRevoked);
    EXPECT_NE(answer.out.find("dwReason: 0"), std::string::npos) << answer.out;
    EXPECT_ANSWER(world_.Check(std::nullopt, {"--user", "SYSTEM", good}), kExitGood, kGood);
    EXPECT_ANSWER(world_.Check(alice, {"--user", "SYSTEM", good}), kExitFailed, kNoCheck);
    EXPECT_TRUE(world_.syslog().WaitFor(
        "(uid " + std::to_string(alice.uid) + ") to check as user [SYSTEM]: only an administrator",
        10s))
        << world_.syslog().received();
    // A type-42 name of the caller's own is served like a plain call.
    EXPECT_ANSWER(world_.Check(alice, {"--user", stwtest::SystemUserName(alice.uid), revoked}),
                  kExitRevoked, kRevoked);

    // Under TreatUnknownAsError the unknown answer is an error for a user too (one the service
    // has not met yet, so that it loads the changed defaults).
    SaveSettings(settings::DefaultSettingsLocation(), true, true, 1);
    EXPECT_ANSWER(world_.Check(bob, {unknown}), kExitRevoked, kRevoked);

    // Switched off: the provider answers itself.
    SaveSettings(settings::DefaultSettingsLocation(), false, true, 2);
    EXPECT_ANSWER(world_.Check(alice, {good}), kExitFailed, kNoCheck);
}

// An issuer that only the stores the caller passes hold is found there, in each kind of store an
// application makes, and the answer is the responder's.
TEST_F(ProviderEndToEndTest, AnIssuerOnlyInTheCallersStoresIsFound) {
    const fs::path intermediate = world_.MakeIntermediate();
    const std::string good = world_.IssueBelowIntermediate("issued-good");
    const std::string revoked = world_.IssueBelowIntermediate("issued-revoked");
    const std::string alone = world_.IssueBelowIntermediate("issued-alone");
    world_.Revoke("issued-revoked", "keyCompromise");
    ASSERT_TRUE(world_.StartIntermediateResponder()) << world_.error();
    auto partners = platform::crypt::CertStore::OpenSystem(
        u"Partners", platform::crypt::StoreLocation::kCurrentUser,
        platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(partners);
    auto intermediate_cert = platform::crypt::Certificate::FromChosenFile(intermediate);
    ASSERT_TRUE(intermediate_cert);
    ASSERT_TRUE(partners->Add(*intermediate_cert));
    SaveSettings(settings::SystemSettingsLocation(), true, false);
    ASSERT_TRUE(world_.StartService()) << world_.error();

    // Without the caller's stores nothing names the issuer.
    auto answer = world_.Check(std::nullopt, {alone});
    EXPECT_ANSWER(answer, kExitFailed, kNoCheck);
    const std::vector<std::vector<std::string>> store_kinds = {
        {"--memory-store", intermediate.string()},
        {"--file-store", intermediate.string()},
        {"--system-store", "Partners"},
        // A store without the issuer comes first and is passed over.
        {"--memory-store", world_.ca_der().string(), "--file-store", intermediate.string()},
    };
    for (const auto& stores : store_kinds) {
        SCOPED_TRACE(stores[0]);
        auto args = stores;
        args.push_back(good);
        answer = world_.Check(std::nullopt, args);
        EXPECT_ANSWER(answer, kExitGood, kGood);
        args.back() = revoked;
        answer = world_.Check(std::nullopt, args);
        EXPECT_ANSWER(answer, kExitRevoked, kRevoked);
        EXPECT_NE(answer.out.find("dwReason: 1 key compromise"), std::string::npos) << answer.out;
    }
}

// Without the service the provider answers at once, in the calling process.
TEST_F(ProviderEndToEndTest, WithoutTheServiceAnswersAtOnce) {
    const std::string good = world_.Issue("good");
    const std::string der = stwtest::ReadFileBytes(good);
    PCCERT_CONTEXT context = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), der.size());
    ASSERT_NE(context, nullptr);
    void* contexts[] = {const_cast<CERT_CONTEXT*>(context)};
    for (bool treat_unknown_as_error : {false, true}) {
        SaveSettings(settings::SystemSettingsLocation(), true, treat_unknown_as_error);
        CERT_REVOCATION_STATUS status{};
        status.cbSize = sizeof status;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CertVerifyRevocation(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1,
                                          contexts, 0, nullptr, &status));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(status.dwError,
                  treat_unknown_as_error ? CRYPT_E_REVOKED : CRYPT_E_NO_REVOCATION_CHECK);
        EXPECT_EQ(status.dwIndex, 0u);
        EXPECT_EQ(status.dwReason, 0u);
    }
    CertFreeCertificateContext(context);
}

// A responder that takes the connection and never answers keeps a request in the service.
TEST_F(ProviderEndToEndTest, AServiceKilledDuringTheRequestIsNoAnswer) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::SilentServer silent;
    const std::string stalled = world_.Issue("stalled", silent.url());
    SaveSettings(settings::DefaultSettingsLocation(), true, false);
    ASSERT_TRUE(world_.StartService()) << world_.error();

    stwtest::ChildProcess check;
    ASSERT_TRUE(check.Start(world_.CheckCommand({stalled}), alice.as()));
    ASSERT_TRUE(silent.WaitForClient(30s)) << "the service never asked the responder";
    world_.service().Signal(SIGKILL);
    world_.service().Wait(10s);
    EXPECT_TRUE(check.WaitForOutput("dwFreshnessTime", 20s)) << "the caller hung";
    EXPECT_NE(check.output().find(kNoCheck), std::string::npos) << check.output();
    EXPECT_NE(check.output().find("dwIndex: 0"), std::string::npos) << check.output();
    const auto status = check.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitFailed);
}

// A service that takes the request and never answers costs the caller the exchange's budget,
// then the certificate is unanswered.
TEST_F(ProviderEndToEndTest, AServiceThatStopsAnsweringDoesNotFreezeTheCaller) {
    const std::string good = world_.Issue("good");
    ASSERT_TRUE(world_.StartService()) << world_.error();
    world_.service().Signal(SIGSTOP);
    stwtest::ChildProcess check;
    ASSERT_TRUE(check.Start(world_.CheckCommand({good})));
    const bool answered = check.WaitForOutput("dwFreshnessTime", 90s);
    world_.service().Signal(SIGCONT);
    ASSERT_TRUE(answered) << "the caller froze";
    EXPECT_NE(check.output().find(kNoCheck), std::string::npos) << check.output();
    EXPECT_NE(check.output().find("dwIndex: 0"), std::string::npos) << check.output();
}

}  // namespace
