#pragma once

#include <string>
#include <string_view>

// UTF-16 is the system's text in memory and on the wire; UTF-8 only where the operating system,
// OpenSSL or an 8-bit file wants bytes. Every conversion goes through these two functions.
namespace platform {

// Malformed UTF-8 (bad lead or continuation bytes, overlongs, surrogates, values above
// U+10FFFF, truncated sequences) becomes U+FFFD, one per offending byte sequence.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// ASCII-only case folding, as the registry and the name comparisons of the system need it.
char16_t AsciiUpper(char16_t c);
char16_t AsciiLower(char16_t c);
std::u16string AsciiUpper(std::u16string_view text);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 as the upper-cased texts compare.
int CompareIgnoreCase(std::u16string_view a, std::u16string_view b);

// The text up to (not including) the first NUL, for buffers that may or may not be terminated.
std::u16string_view UpToNul(std::u16string_view text);

// Decimal and hex helpers used by names and file formats.
std::u16string ToU16(std::string_view ascii);

}  // namespace platform
