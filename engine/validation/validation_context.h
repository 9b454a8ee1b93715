#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/validation/network_budget.h"
#include "ocspext/openssl_ptr.h"
#include "ocspext/responder_policy.h"
#include "platform/crypt/certificate.h"

// What one validation needs from the user's settings, in plain fields, with the ways through
// which the OCSP layer logs, signs requests and has a responder's certificate validated.
namespace engine {

// Log classes.
enum MessageClass : uint32_t {
    kClassDebug = 0,
    kClassError = 1,
    kClassUnknown = 2,
    kClassRevoked = 3,
    kClassGood = 4,
};

// An insert of a log line: "%N!d!" takes a number, "%N!s!" a text (UTF-8 here).
using LogArgument = std::variant<int32_t, std::string>;

// The messages library as the engine calls it.
class MessageLog {
  public:
    virtual ~MessageLog() = default;
    // logging_switch: bit 0 log file, bit 1 event log; 0 logs nothing.
    virtual void Write(uint32_t message_class, uint32_t id, const std::u16string& folder,
                       uint32_t max_log_size_kb, uint32_t logging_switch,
                       const std::vector<LogArgument>& arguments) = 0;
};

// CryptSignMessage for an OCSP request: the bare PKCS#7 SignedData over `data`, or none.
using SignCallback = std::function<std::optional<platform::crypt::Bytes>(
    std::span<const uint8_t> data, const platform::crypt::Certificate& signer)>;

struct ValidationContext {
    bool use_default_responder = false;
    std::u16string default_responder_url;
    bool enable_aia = false;
    uint32_t untrusted_behavior = 0;
    bool enable_request_signing = false;
    bool enable_nonce = false;
    uint32_t max_responder_skew = 0;  // seconds
    bool use_proxy = false;
    std::u16string proxy_host_port;  // "host:port"; empty when there is no proxy host
    // Base64 of "name:password" in the ANSI code page (sent) and in UTF-16LE (kept, not sent);
    // empty unless both are set.
    std::string proxy_credential;
    std::string proxy_credential_wide;
    bool enable_packed_crl = false;
    int32_t socket_timeout = 0;  // milliseconds, each wait; the budget bounds them all
    NetworkBudget network;       // the request's, shared with its nested validations
    uint32_t logging_debug = 0;
    uint32_t logging_error = 0;
    uint32_t logging_unknown = 0;
    uint32_t logging_revoked = 0;
    uint32_t logging_good = 0;
    uint32_t logging_full_body = 0;
    std::u16string log_folder;
    uint32_t max_log_size = 0;  // kilobytes
    MessageLog* log = nullptr;  // none: nothing is logged
    // Validates a responder's certificate when the responder policy asks for it; the context
    // owns the callback it builds itself.
    ocspext::SignerCertificateValidator* certificate_validator = nullptr;
    std::unique_ptr<ocspext::SignerCertificateValidator> certificate_callback;
    ocspext::X509StorePtr store;  // with the store lookup; none when it could not be made
    std::optional<platform::crypt::Certificate> signing_certificate;
    SignCallback sign;
    ocspext::X509Ptr signing_certificate_x509;
    uint32_t max_cache_life = 0;  // seconds
    bool enable_cache = false;
    bool treat_unknown_as_error = false;

    // Logs by the class's switch (0 debug .. 4 good; any other class is not logged).
    void Log(uint32_t message_class, uint32_t id, std::vector<LogArgument> arguments = {}) const;
    // Empties this thread's OpenSSL error queue, into the log in `message_class` when that
    // class is switched on.
    void DrainOpensslErrors(uint32_t message_class) const;
    uint32_t SwitchOf(uint32_t message_class) const;
};

}  // namespace engine
