#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/cert_identity.h"
#include "platform/crypt/certificate.h"

// The requester's policy for one validation, in plain values: whom to ask and how, what to
// accept and what to keep. What is logged is the host's business.
namespace engine {

// Issuer -> responder URLs in the order they are asked.
using ResponderMappings = std::map<CertIdentity, std::vector<std::u16string>, CertIdentityLess>;

struct ValidationContext {
    ResponderMappings responder_mappings;
    bool use_default_responder = false;
    std::u16string default_responder_url;
    bool enable_aia = false;
    uint32_t untrusted_behavior = 0;
    std::vector<platform::crypt::Bytes> trusted_vas;
    bool enable_request_signing = false;
    // The certificate named to sign requests; none: the only usable one of "My", if any.
    std::optional<CertIdentity> signing_certificate;
    bool enable_nonce = false;
    uint32_t max_responder_skew = 0;  // seconds
    bool use_proxy = false;
    std::u16string proxy_host_port;  // "host:port"; empty when there is no proxy host
    // Base64 of "name:password" in the ANSI code page (sent) and in UTF-16LE (kept, not sent);
    // empty unless both are set.
    std::string proxy_credential;
    std::string proxy_credential_wide;
    bool enable_packed_crl = false;
    bool enable_crl_caching = false;
    int32_t socket_timeout = 0;   // milliseconds, each wait; the request's budget bounds them all
    uint32_t max_cache_life = 0;  // seconds
    bool enable_cache = false;
    bool treat_unknown_as_error = false;

    // The issuer's mapped responders in order (empty without a mapping), valid while the
    // context lives.
    std::span<const std::u16string> MappedResponders(
        const platform::crypt::Certificate& issuer) const;
};

}  // namespace engine
