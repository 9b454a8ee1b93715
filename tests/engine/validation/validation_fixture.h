#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "engine/validation/validation_context.h"
#include "engine/validation/validation_driver.h"
#include "engine/validation/validation_host.h"
#include "engine/validation/validation_result.h"
#include "engine/validation/validator.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/name_string.h"
#include "platform/crypt/revocation_api.h"
#include "platform/text.h"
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
        std::vector<engine::LogArgument> arguments;
    };
    void Write(MessageClass message_class, uint32_t id,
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

// The test's own host: issuers and certificates from the system stores below the test's root,
// the signing certificates `signing_certificates` gives (none without it) and signing through
// CryptoW32, every log line (into `log`), CRLs of its own, the responder certificates validated
// on the way, and a clock that stands still unless the test moves it.
class TestHost : public engine::ValidationHost {
  public:
    explicit TestHost(RecordingLog& log);
    std::optional<platform::crypt::Certificate> FindIssuer(
        const platform::crypt::Certificate& certificate) override;
    std::optional<platform::crypt::Certificate> FindBySubjectText(
        const std::string& name_text) override;
    std::vector<platform::crypt::Certificate> SigningCertificates(
        const CertIdentity* named) override;
    std::optional<platform::crypt::Bytes> Sign(std::span<const uint8_t> data,
                                               const platform::crypt::Certificate& signer) override;
    std::shared_ptr<engine::CRLIndex> FindLoadedCRL(const std::string& key) override;
    void Log(MessageClass message_class, uint32_t id,
             const std::vector<engine::LogArgument>& arguments) override;
    bool Logs(MessageClass) override { return true; }
    bool LogsFullBodies() override { return false; }
    void ResponderCertificateValidated(const platform::crypt::Certificate& cert,
                                       const engine::ValidationResult& result) override;
    int64_t Now() override { return now; }

    std::function<std::vector<platform::crypt::Certificate>(const CertIdentity*)>
        signing_certificates;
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

    // The context as the settings' defaults would build it.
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

// An "http://127.0.0.1:<port>/" where nothing listens.
std::string DeadUrl();
// Base64 of a text (standard alphabet, one line).
std::string Base64(const std::string& text);

}  // namespace engine_test
