#pragma once

#include <string>

#include "common/settings/settings_snapshot.h"

namespace settings {

// How requests reach the proxy the settings name. Texts count up to their first NUL, as they
// would when copied out.

// "host:port"; empty without a proxy host.
std::u16string ProxyHostPort(const SettingsSnapshot& settings);
// Base64 of "name:password" in the ANSI code page, as Proxy-Authorization sends it; empty
// unless both are set.
std::string ProxyCredential(const SettingsSnapshot& settings);
// The same in UTF-16LE.
std::string ProxyCredentialWide(const SettingsSnapshot& settings);

}  // namespace settings
