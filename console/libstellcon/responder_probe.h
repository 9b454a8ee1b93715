#pragma once

#include <string_view>

#include "common/settings/settings_snapshot.h"

namespace stellcon {

// Sends one OCSP request, for a certificate no responder knows, to an http or https responder
// with the settings' socket time-out and proxy. True when a well-formed OCSP response came
// back, whatever status it gives: the responder is there and speaks OCSP.
bool ProbeResponder(std::u16string_view url, const settings::SettingsSnapshot& settings);

}  // namespace stellcon
