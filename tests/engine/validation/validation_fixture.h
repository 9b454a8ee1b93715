#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "common/settings/settings.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_driver.h"
#include "engine/validation/validation_result.h"
#include "engine/validation/validator.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/name_string.h"
#include "platform/crypt/revocation_api.h"
#include "platform/text.h"
#include "service/validation_host.h"
#include "service/validation_policy.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace engine_test {

using engine::MessageClass;

// Keeps every line the engine logs, switch or not, so tests can look for message ids.
class RecordingLog {
  public:
    struct Line {
        MessageClass message_class;
        uint32_t id;
        uint32_t logging_switch;
        std::vector<engine::LogArgument> arguments;
    };
    void Write(MessageClass message_class, uint32_t id, const std::u16string& folder,
               uint32_t max_log_size_kb, uint32_t logging_switch,
               const std::vector<engine::LogArgument>& arguments);
    bool Has(uint32_t id) const;
    std::vector<Line> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// Answers the responder policy's question about a signer with a fixed verdict and counts how
// often it was asked.
class FixedSignerValidator : public ocspext::SignerCertificateValidator {
  public:
    explicit FixedSignerValidator(int verdict) : verdict_(verdict) {}
    int ValidateSignerCertificate(X509* signer) override;
    int calls = 0;
    std::string last_subject;

  private:
    int verdict_;
};

// The service's store-backed host with what a test looks at: every log line (into `log`), CRLs
// of its own, the responder certificates validated on the way, and a clock that stands still
// unless the test moves it.
class TestHost : public service::StoreValidationHost {
  public:
    explicit TestHost(RecordingLog& log);
    std::shared_ptr<engine::CRLIndex> FindLoadedCRL(const std::string& key) override;
    void Log(MessageClass message_class, uint32_t id, const std::u16string& folder,
             uint32_t max_log_size_kb, uint32_t logging_switch,
             const std::vector<engine::LogArgument>& arguments) override;
    void ResponderCertificateValidated(const platform::crypt::Certificate& cert,
                                       const engine::ValidationResult& result) override;
    int64_t Now() override { return now; }

    std::map<std::string, std::shared_ptr<engine::CRLIndex>> crls;
    std::vector<std::pair<std::string, uint32_t>> validated;
    int64_t now;  // seconds since 1970; the real time when the host was made

  private:
    RecordingLog& log_;
};

platform::crypt::Certificate LoadCertificate(const stwtest::IssuedCert& cert);
// Puts an answer into a caller's result and status block as the service does; none leaves
// both as they are. 1 for a good certificate, 0 otherwise.
uint32_t TakeAnswer(const std::optional<engine::ValidationResult>& answer,
                    engine::ValidationResult& result, CERT_REVOCATION_STATUS& status);
// Adds a certificate to a machine system store below the test's root.
void AddToMachineStore(const std::u16string& store, const stwtest::IssuedCert& cert);

// A private root, a trusted CA in the machine's "Root" store, and the validation subsystem
// started for each test.
class ValidationTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The context as the settings' defaults would build it, logging everything.
    engine::ValidationContext Context(uint32_t untrusted_behavior = 0);
    // A responder certificate of the CA.
    stwtest::IssuedCert Responder(const std::string& name, bool nocheck);
    stwtest::IssuedCert Leaf(const std::string& name, const std::string& aia_url = {});

    struct Outcome {
        uint32_t returned = 0;
        engine::ValidationResult result;
        CERT_REVOCATION_STATUS status{};
    };
    // One validation of `leaf` under the CA, asking `responders` in order, within network_;
    // signer_validator_ answers the responder policy's question about a signer.
    Outcome Validate(const stwtest::IssuedCert& leaf, engine::ValidationContext& context,
                     const std::vector<std::string>& responders, uint32_t cache_only = 0,
                     TestHost* host = nullptr, bool crl_caching = false);

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
    RecordingLog log_;
    TestHost host_{log_};
    engine::Validator validator_;
    engine::NetworkBudget network_;
    ocspext::SignerCertificateValidator* signer_validator_ = nullptr;
};

// Validations as the service runs them: under the policy of a settings snapshot.
class DriverTest : public ValidationTest {
  protected:
    // Settings that ask `url` about every certificate of the test CA.
    void MapResponder(settings::Settings& settings, const std::string& url) {
        settings.SetEnableAIA(false);
        settings.SetLoggingDebug(1);
        ASSERT_TRUE(settings.Edit().AddResponder(
            common::MakeCertIdentity(u"", LoadCertificate(ca_->self())),
            platform::Utf8ToUtf16(url)));
    }
    Outcome Run(const stwtest::IssuedCert& leaf, settings::Settings& settings,
                TestHost* host = nullptr, uint32_t cache_only = 0,
                const platform::crypt::Certificate* issuer = nullptr) {
        const settings::SettingsSnapshot snapshot = settings.Snapshot();
        Outcome outcome;
        outcome.status.cbSize = sizeof(CERT_REVOCATION_STATUS);
        outcome.result.code = engine::kResultUnknown;
        platform::crypt::Certificate ca = issuer ? *issuer : LoadCertificate(ca_->self());
        const engine::ValidationContext policy = service::BuildValidationContext(snapshot);
        const platform::crypt::Certificate subject = LoadCertificate(leaf);
        outcome.returned =
            TakeAnswer(validator_.Validate({subject, ca, cache_only != 0, engine::NetworkBudget()},
                                           policy, host != nullptr ? *host : host_),
                       outcome.result, outcome.status);
        return outcome;
    }
};

// An "http://127.0.0.1:<port>/" where nothing listens.
std::string DeadUrl();
// Base64 of a text (standard alphabet, one line).
std::string Base64(const std::string& text);

}  // namespace engine_test
