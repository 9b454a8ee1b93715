#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/cert_identity.h"
#include "engine/crl/crl_index.h"
#include "engine/validation/validation_result.h"
#include "messages/message_class.h"
#include "platform/crypt/certificate.h"

// What a validation asks of the program that runs it: the one way from the engine out.
namespace engine {

using stelltext::MessageClass;

// An insert of a log line: "%N!d!" takes a number, "%N!s!" a text (UTF-8 here).
using LogArgument = std::variant<int32_t, std::string>;

class ValidationHost {
  public:
    virtual ~ValidationHost() = default;

    // The certificate that issued `certificate` among those the requester trusts or keeps for
    // its responder mappings; none when there is none.
    virtual std::optional<platform::crypt::Certificate> FindIssuer(
        const platform::crypt::Certificate& certificate) = 0;
    // The CRL loaded for the requester for an issuer, keyed by the issuer's subject name as
    // common::NameText prints it; none when there is no such CRL.
    virtual std::shared_ptr<CRLIndex> FindLoadedCRL(const std::string& issuer_key) = 0;
    // A certificate of the system stores valid at Now() whose whole subject prints as
    // `name_text` (common::NameText); none when there is none.
    virtual std::optional<platform::crypt::Certificate> FindBySubjectText(
        const std::string& name_text) = 0;
    // The certificates that may sign requests: the one `named` names (none or one), or without
    // a name every certificate of "My" whose private key the requester can use.
    virtual std::vector<platform::crypt::Certificate> SigningCertificates(
        const CertIdentity* named) = 0;
    // The bare PKCS#7 SignedData over `data` by `signer`'s key, or none.
    virtual std::optional<platform::crypt::Bytes> Sign(
        std::span<const uint8_t> data, const platform::crypt::Certificate& signer) = 0;
    // Writes one line of the log where the host's logging goes, if it logs the class at all.
    virtual void Log(MessageClass message_class, uint32_t id,
                     const std::vector<LogArgument>& arguments) = 0;
    // Whether lines of the class are written: the engine skips the work of those that are not.
    virtual bool Logs(MessageClass message_class) = 0;
    // Whether the debug log carries whole requests and responses.
    virtual bool LogsFullBodies() = 0;
    // Seconds since 1970.
    virtual int64_t Now() = 0;
    // A responder's certificate was validated on the way, with this result.
    virtual void ResponderCertificateValidated(const platform::crypt::Certificate& certificate,
                                               const ValidationResult& result) = 0;
    // The validation is about to wait on the network (up to its budget): a host that serves
    // many requests on few threads lets others go ahead meanwhile.
    virtual void WaitingOnNetwork() {}
};

}  // namespace engine
