/*
 * Runs validations the way the service does. MapResponder adds a responder entry for the test CA
 * to the settings. Run snapshots those settings, builds the service's validation context from the
 * snapshot and validates a leaf against its issuer. It then gathers the returned value, result and
 * revocation status into an Outcome.
 */
#pragma once

#include "common/cert/cert_lookup.h"
#include "common/settings/settings.h"
#include "platform/text.h"
#include "service/validation_host.h"
#include "service/validation_policy.h"
#include "tests/engine/validation/validation_fixture.h"

namespace engine_test {

// Validations as the service runs them: under the policy of a settings snapshot.
class DriverTest : public ValidationTest {
  protected:
    // Gives the test host the service's own choice of usable signing certificates.
    DriverTest() { host_.signing_certificates = service::UsableSigningCertificates; }

    // Settings that ask `url` about every certificate of the test CA.
    void MapResponder(settings::Settings& settings, const std::string& url) {
        // AIA is switched off and debug logging on alongside the added responder entry.
        settings.SetEnableAIA(false);
        settings.SetLoggingDebug(1);
        ASSERT_TRUE(settings.Edit().AddResponder(
            common::MakeCertIdentity(u"", LoadCertificate(ca_->self())),
            platform::Utf8ToUtf16(url)));
    }
    Outcome Run(const stwtest::IssuedCert& leaf, settings::Settings& settings,
                TestHost* host = nullptr, uint32_t cache_only = 0,
                const platform::crypt::Certificate* issuer = nullptr) {
        // Taken once up front, so edits to the settings after this point do not reach this run.
        const settings::SettingsSnapshot snapshot = settings.Snapshot();
        Outcome outcome;
        // cbSize must be set for the status structure, and the result starts as unknown until the
        // answer is taken.
        outcome.status.cbSize = sizeof(CERT_REVOCATION_STATUS);
        outcome.result.code = engine::kResultUnknown;
        // Without an explicit issuer, the test CA's own root certificate is used.
        platform::crypt::Certificate ca = issuer ? *issuer : LoadCertificate(ca_->self());
        const engine::ValidationContext policy = service::BuildValidationContext(snapshot);
        const platform::crypt::Certificate subject = LoadCertificate(leaf);
        // The fixture's host_ is used unless a host is passed, and any nonzero cache_only means a
        // cache-only check.
        outcome.returned =
            TakeAnswer(validator_.Validate({subject, ca, cache_only != 0, engine::NetworkBudget()},
                                           policy, host != nullptr ? *host : host_),
                       outcome.result, outcome.status);
        return outcome;
    }
};

}  // namespace engine_test
