/*
 * Cleans outside text before it enters a log. AppendOutsideText turns CR, LF and CR LF each into
 * one CR LF, puts a blank before a "[" that would open a line, and replaces other controls except
 * tab. WithoutControls only replaces controls, keeping tab, CR and LF unchanged.
 */
#include "messages/outside_text.h"

namespace stelltext {
namespace {

// C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

void AppendOutsideText(std::u16string& out, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            // Skipping the LF makes "a\r\nb" one break, not two.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += u"\r\n";
            continue;
        }
        if (c == u'[' && (out.empty() || out.back() == u'\n'))
            out += u' ';
        out += (c != u'\t' && IsControl(c)) ? kControlReplacement : c;
    }
}

std::u16string WithoutControls(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c != u'\t' && c != u'\r' && c != u'\n' && IsControl(c))
            c = kControlReplacement;
    }
    return out;
}

}  // namespace stelltext
