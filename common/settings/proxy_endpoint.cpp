/*
 * Builds the proxy's "host:port" text and the Base64 credential for Proxy-Authorization from a
 * SettingsSnapshot. Both credential forms share NameAndPassword, which yields nothing unless the
 * name and the password are each non-empty up to their first NUL. The two forms differ only in how
 * the joined text becomes bytes before encoding.
 */
#include "common/settings/proxy_endpoint.h"

#include <openssl/evp.h>

#include <optional>

#include "platform/text.h"

namespace settings {

namespace {

std::string Base64(const uint8_t* data, size_t size) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a NUL: 5 bytes need
    // 4*((5+2)/3)+1 = 9. The resize then drops the NUL by keeping the returned length.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// "name:password"; none unless both are set.
std::optional<std::u16string> NameAndPassword(const SettingsSnapshot& settings) {
    const std::u16string& name = settings.ProxyName();
    const std::u16string& password = settings.ProxyPassword();
    // The emptiness test stops at the first NUL, but the full strings, anything after a NUL
    // included, are joined.
    if (platform::UpToNul(name).empty() || platform::UpToNul(password).empty())
        return std::nullopt;
    return name + u":" + password;
}

}  // namespace

std::u16string ProxyHostPort(const SettingsSnapshot& settings) {
    const std::u16string& host = settings.ProxyHost();
    if (platform::UpToNul(host).empty())
        return {};
    // The port is appended in decimal: host u"proxy" with port 8080 gives u"proxy:8080".
    return platform::Utf8ToUtf16(platform::Utf16ToUtf8(host) + ":" +
                                 std::to_string(settings.GetProxyPort()));
}

std::string ProxyCredential(const SettingsSnapshot& settings) {
    std::optional<std::u16string> joined = NameAndPassword(settings);
    if (!joined)
        return {};
    const std::string ansi = platform::Utf16ToUtf8(*joined);
    return Base64(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
}

std::string ProxyCredentialWide(const SettingsSnapshot& settings) {
    std::optional<std::u16string> joined = NameAndPassword(settings);
    if (!joined)
        return {};
    std::vector<uint8_t> wide;
    // Each UTF-16 unit becomes two bytes, low byte first, so u"a:b" turns into the six bytes 61 00
    // 3A 00 62 00 before encoding.
    for (char16_t unit : *joined) {
        wide.push_back(static_cast<uint8_t>(unit & 0xFF));
        wide.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return Base64(wide.data(), wide.size());
}

}  // namespace settings
