#pragma once

#include <string>
#include <string_view>

#include "common/settings/settings.h"

namespace settings {

// The proxy password is never stored in clear: archives hold it protected with the key of the
// location's scope (the machine's for HKLM keys and the machine's files, else the user's).

// The text to store at `location`; the protected form that was read is written back unchanged
// when the password could not be unprotected or cannot be protected now.
std::u16string ProxyPasswordForStorage(const SettingsValues& values, std::u16string_view location);
// Turns a stored value back into the password; a plain-text value of an older layout is taken
// as it is.
void ProxyPasswordFromStorage(std::u16string_view stored, SettingsValues& values);
// HKLM keys and files below the common application-data folder.
bool IsMachineLocation(std::u16string_view location);

}  // namespace settings
