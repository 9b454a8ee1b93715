/*
 * Decides how the proxy password is protected when stored and turns a stored value back into it.
 * The protection scope follows the location: IsMachineLocation picks machine scope for HKLM keys
 * and for paths inside the common application-data folder. A value that cannot be unprotected is
 * kept unchanged in StoredProxyPassword, so that a later save writes it back as it was.
 */
#include "common/settings/proxy_password.h"

#include "platform/crypt/data_protection.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace settings {

bool IsMachineLocation(std::u16string_view location) {
    // Registry locations are judged only by their first four characters, compared without regard
    // to case.
    if (Settings::IsRegistryLocation(location))
        return location.size() >= 4 && platform::EqualsIgnoreCase(location.substr(0, 4), u"HKLM");
    std::filesystem::path path =
        std::filesystem::path(platform::Utf16ToUtf8(location)).lexically_normal();
    std::filesystem::path common = platform::CommonAppData().lexically_normal();
    auto rel = path.lexically_relative(common);
    // A path outside the common folder gives a relative path that starts with ".."; an empty
    // result, as for a path on another root, also counts as not machine.
    return !rel.empty() && *rel.begin() != "..";
}

std::u16string ProxyPasswordForStorage(const SettingsValues& values, std::u16string_view location) {
    // With no clear password, the protected text read earlier is returned as it is; it is empty
    // when nothing was stored.
    if (values.ProxyPassword.empty())
        return values.StoredProxyPassword;
    auto scope = IsMachineLocation(location) ? platform::crypt::ProtectScope::kMachine
                                             : platform::crypt::ProtectScope::kCurrentUser;
    auto protected_text = platform::crypt::ProtectText(scope, values.ProxyPassword);
    return protected_text ? *protected_text : values.StoredProxyPassword;
}

void ProxyPasswordFromStorage(std::u16string_view stored, SettingsValues& values) {
    values.ProxyPassword.clear();
    values.StoredProxyPassword.clear();
    // Both fields were cleared first, so a value from an earlier load never survives an empty
    // stored value.
    if (stored.empty())
        return;
    auto plain = platform::crypt::UnprotectText(stored);
    if (plain)
        values.ProxyPassword = plain->text;
    else
        values.StoredProxyPassword = std::u16string(stored);
}

}  // namespace settings
