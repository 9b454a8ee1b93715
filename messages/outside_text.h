#pragma once

#include <string>
#include <string_view>

// Text from outside (certificate names, URLs, responder output) on its way into a log file or
// the event log, where a stray control character or a line starting with "[" could pass for a
// log entry of its own.
namespace stelltext {

inline constexpr char16_t kControlReplacement = u'?';

// Appends `text` with line breaks kept as CR LF, other control characters replaced, and a blank
// put before a "[" that would begin a line.
void AppendOutsideText(std::u16string& out, std::u16string_view text);

// `text` with control characters other than tab, CR and LF replaced.
std::u16string WithoutControls(std::u16string_view text);

}  // namespace stelltext
