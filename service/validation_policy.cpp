/*
 * Turns one settings snapshot into the engine's ValidationContext, copying each validation setting
 * across. Only the default responder, the signing certificate and the proxy fields depend on other
 * settings, and they are left as constructed when their condition fails.
 */
#include "service/validation_policy.h"

#include <string>

#include "common/settings/proxy_endpoint.h"
#include "platform/text.h"

namespace service {

engine::ValidationContext BuildValidationContext(const settings::SettingsSnapshot& settings) {
    engine::ValidationContext context;
    context.responder_mappings = settings.GetResponderMappings();
    const std::u16string& default_responder = settings.DefaultResponderURL();
    // Texts count up to their first NUL, as they would when copied out.
    context.use_default_responder =
        settings.GetEnableDefaultResponder() && !platform::UpToNul(default_responder).empty();
    // For example, with the option enabled but a URL that is empty or starts with NUL,
    // use_default_responder is false and default_responder_url stays empty.
    if (context.use_default_responder)
        context.default_responder_url = default_responder;
    context.enable_aia = settings.GetEnableAIA();
    context.untrusted_behavior = settings.GetUntrustedBehavior();
    context.trusted_vas = settings.GetTrustedVAs();
    context.enable_request_signing = settings.GetEnableRequestSigning();
    CertIdentity signer;
    // Set only when the settings report a signing certificate; otherwise the field stays
    // default-constructed.
    if (settings.GetSigningCert(&signer))
        context.signing_certificate = std::move(signer);
    context.enable_nonce = settings.GetEnableNonce();
    context.max_responder_skew = settings.GetMaxResponderSkew();
    context.use_proxy = settings.GetUseProxy();
    // The proxy address and credentials are read only when a proxy is used; otherwise those fields
    // keep their defaults.
    if (context.use_proxy) {
        context.proxy_host_port = settings::ProxyHostPort(settings);
        context.proxy_credential = settings::ProxyCredential(settings);
        context.proxy_credential_wide = settings::ProxyCredentialWide(settings);
    }
    context.enable_packed_crl = settings.GetEnablePackedCRL();
    context.enable_crl_caching = settings.GetEnableCRLCaching();
    context.socket_timeout = settings.GetSocketTimeout();
    context.max_cache_life = settings.GetMaxCacheLife();
    context.enable_cache = settings.GetEnableCache();
    context.treat_unknown_as_error = settings.GetTreatUnknownAsError();
    return context;
}

}  // namespace service
