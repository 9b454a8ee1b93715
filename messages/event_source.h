#pragma once

// The system's source in the Application event log, recorded in the machine registry so that
// event readers find the library that holds the texts of its event ids.
#include <string_view>

namespace stelltext {

// The source's key below HKLM.
inline constexpr std::u16string_view kEventSourceKey =
    u"System\\CurrentControlSet\\Services\\EventLog\\Application\\Tallowmere Stellwick";

// Uses the source when its key exists; otherwise creates the key with "EventMessageFile" and
// "TypesSupported". False when the key can be neither opened nor made (as for a user without
// the right to write the machine registry).
bool RegisterEventSource();

}  // namespace stelltext
