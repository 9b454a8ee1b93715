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
#include "engine/validation/do_validation.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_driver.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/name_string.h"
#include "platform/crypt/revocation_api.h"
#include "platform/text.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace engine_test {

// Keeps every line the engine logs, switch or not, so tests can look for message ids.
class RecordingLog : public engine::MessageLog {
  public:
    struct Line {
        uint32_t message_class;
        uint32_t id;
        uint32_t logging_switch;
        std::vector<engine::LogArgument> arguments;
    };
    void Write(uint32_t message_class, uint32_t id, const std::u16string& folder,
               uint32_t max_log_size_kb, uint32_t logging_switch,
               const std::vector<engine::LogArgument>& arguments) override;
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
    // One validation of `leaf` under the CA, asking `responders` in order.
    Outcome Validate(const stwtest::IssuedCert& leaf, engine::ValidationContext& context,
                     const std::vector<std::string>& responders, uint32_t cache_only = 0,
                     engine::ValidationUserContext* user = nullptr, bool crl_caching = false);

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
    RecordingLog log_;
};

class TestUserContext : public engine::UserContext {
  public:
    explicit TestUserContext(const Settings& settings) : settings_(settings) {}
    std::shared_ptr<engine::CRLIndex> FindLoadedCRL(const std::string& key) override {
        auto it = crls.find(key);
        return it == crls.end() ? nullptr : it->second;
    }
    std::unique_ptr<Settings> GetSettingsSnapshot() override {
        return std::make_unique<Settings>(settings_);
    }
    void ResponderCertificateValidated(const platform::crypt::Certificate& cert,
                                       const engine::ValidationResult& result) override {
        validated.emplace_back(platform::Utf16ToUtf8(platform::crypt::DisplayName(cert)),
                               result.code);
    }
    std::map<std::string, std::shared_ptr<engine::CRLIndex>> crls;
    std::vector<std::pair<std::string, uint32_t>> validated;

  private:
    const Settings& settings_;
};

// DoValidation as the service runs it: from a settings snapshot.
class DriverTest : public ValidationTest {
  protected:
    // Settings that ask `url` about every certificate of the test CA.
    void MapResponder(Settings& settings, const std::string& url) {
        settings.SetEnableAIA(false);
        settings.SetLoggingDebug(1);
        ASSERT_TRUE(
            settings.AddResponder(common::MakeCertIdentity(u"", LoadCertificate(ca_->self())),
                                  platform::Utf8ToUtf16(url)));
    }
    Outcome Run(const stwtest::IssuedCert& leaf, Settings& settings,
                engine::UserContext* user = nullptr, uint32_t cache_only = 0,
                const platform::crypt::Certificate* issuer = nullptr) {
        Settings snapshot(settings);
        Outcome outcome;
        outcome.status.cbSize = sizeof(CERT_REVOCATION_STATUS);
        outcome.result.code = engine::kResultUnknown;
        platform::crypt::Certificate ca = issuer ? *issuer : LoadCertificate(ca_->self());
        outcome.returned = TakeAnswer(
            engine::DoValidation(LoadCertificate(leaf), ca, user, snapshot, cache_only != 0, &log_),
            outcome.result, outcome.status);
        return outcome;
    }
};

// An "http://127.0.0.1:<port>/" where nothing listens.
std::string DeadUrl();
// Base64 of a text (standard alphabet, one line).
std::string Base64(const std::string& text);

}  // namespace engine_test
