#pragma once

#include <memory>

#include "common/settings/settings_snapshot.h"
#include "engine/validation/validation_host.h"

// What the validation engine asks of the service, for one request.
namespace service {

class UserContext;

// The parts that do not depend on who asks: issuers from the system stores and then from the
// user's IRCerts, request-signing certificates from the stores (with the calling thread's
// rights), signing through the process's CryptoW32 contexts, and the system clock.
class StoreValidationHost : public engine::ValidationHost {
  public:
    explicit StoreValidationHost(settings::IRCertStorePtr ir_certs)
        : ir_certs_(std::move(ir_certs)) {}

    std::optional<platform::crypt::Certificate> FindIssuer(
        const platform::crypt::Certificate& certificate) override;
    std::optional<platform::crypt::Certificate> FindBySubjectText(
        const std::string& name_text) override;
    std::vector<platform::crypt::Certificate> SigningCertificates(
        const CertIdentity* named) override;
    std::optional<platform::crypt::Bytes> Sign(std::span<const uint8_t> data,
                                               const platform::crypt::Certificate& signer) override;
    int64_t Now() override;

  private:
    const settings::IRCertStorePtr ir_certs_;
};

// Formats a line of the messages library and writes it by its switch.
void WriteLogLine(uint32_t message_class, uint32_t id, const std::u16string& folder,
                  uint32_t max_log_size_kb, uint32_t logging_switch,
                  const std::vector<engine::LogArgument>& arguments);

// A request's host: its user's loaded CRLs, the messages library's log, and the user's log and
// notifications for responder certificates validated on the way.
class RequestValidationHost : public StoreValidationHost {
  public:
    RequestValidationHost(UserContext& user, const settings::SettingsSnapshot& snapshot);

    std::shared_ptr<engine::CRLIndex> FindLoadedCRL(const std::string& issuer_key) override;
    void Log(engine::MessageClass message_class, uint32_t id, const std::u16string& folder,
             uint32_t max_log_size_kb, uint32_t logging_switch,
             const std::vector<engine::LogArgument>& arguments) override;
    void ResponderCertificateValidated(const platform::crypt::Certificate& certificate,
                                       const engine::ValidationResult& result) override;
    // The request's thread gives its place at the channel's socket to another.
    void WaitingOnNetwork() override;

  private:
    UserContext& user_;
};

}  // namespace service
