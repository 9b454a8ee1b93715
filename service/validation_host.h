#pragma once

#include <array>
#include <memory>

#include "common/settings/settings_snapshot.h"
#include "engine/validation/validation_host.h"
#include "platform/pipes/pipe_connection.h"

// What the validation engine asks of the service, for one request.
namespace service {

class UserContext;

// The classes a validation logs in: Debug, Error, Unknown, Revoked and Good.
inline constexpr size_t kValidationClasses = 5;

// The certificates that may sign requests: the one `named` names (none or one), or without a
// name every certificate of "My" whose private key the calling thread can use.
std::vector<platform::crypt::Certificate> UsableSigningCertificates(const CertIdentity* named);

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

// A request's host: its user's loaded CRLs, the messages library's log under the logging
// settings of the request's snapshot, and the user's log and notifications for responder
// certificates validated on the way.
class RequestValidationHost : public StoreValidationHost {
  public:
    // `client`: the request's connection, none for work done for nobody waiting.
    RequestValidationHost(UserContext& user, const settings::SettingsSnapshot& snapshot,
                          platform::PipeConnection* client = nullptr);

    std::shared_ptr<engine::CRLIndex> FindLoadedCRL(const std::string& issuer_key) override;
    void Log(engine::MessageClass message_class, uint32_t id,
             const std::vector<engine::LogArgument>& arguments) override;
    bool Logs(engine::MessageClass message_class) override;
    bool LogsFullBodies() override { return full_bodies_; }
    void ResponderCertificateValidated(const platform::crypt::Certificate& certificate,
                                       const engine::ValidationResult& result) override;
    // The request's thread gives its place at the channel's socket to another, and its
    // connection stops counting among the channel's: the network places count it now, so a
    // user's checks that wait on responders never take the connections her cached checks need.
    void WaitingOnNetwork() override;

  private:
    UserContext& user_;
    platform::PipeConnection* client_;
    const std::u16string folder_;
    const uint32_t max_log_size_kb_;
    const std::array<uint32_t, kValidationClasses> switches_;  // by class, Debug to Good
    const bool full_bodies_;
};

}  // namespace service
