/*
 * Table-driven tests for UTF-8 to UTF-16 conversion, the UTF-16 to UTF-8 round trip, and
 * ASCII-only case-insensitive comparison. Each malformed input row expects U+FFFD replacements at
 * specific places.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Converts) {
    EXPECT_EQ(platform::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// Each malformed sequence becomes one U+FFFD: a lone continuation byte, a truncated sequence, an
// overlong form, an encoded surrogate, a value above U+10FFFF, or a bad lead byte. An embedded NUL
// is kept, since the lengths are given explicitly.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16Test,
    testing::Values(Utf8Case{"ascii", "abc", u"abc"}, Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9"},
                    Utf8Case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    Utf8Case{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                    Utf8Case{"lone_continuation", "a\x80z", u"a\uFFFDz"},
                    Utf8Case{"truncated_at_end", "a\xE2\x82", u"a\uFFFD"},
                    Utf8Case{"truncated_then_ascii", "\xE2\x82z", u"\uFFFDz"},
                    Utf8Case{"overlong_slash", "\xC0\xAF", u"\uFFFD"},
                    Utf8Case{"surrogate_encoded", "\xED\xA0\x80", u"\uFFFD"},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD"},
                    Utf8Case{"bad_lead",
                             "\xFF"
                             "a",
                             u"\uFFFDa"}),
    [](const testing::TestParamInfo<Utf8Case>& p) { return std::string(p.param.name); });

// Valid text, including a surrogate pair, survives the round trip. A lone high or low surrogate
// becomes EF BF BD, the UTF-8 form of U+FFFD, and the following character is kept.
TEST(Utf16ToUtf8, RoundTripsAndReplacesLoneSurrogates) {
    const std::u16string text = u"K\u00F6ln \u20AC \U0001F600";
    EXPECT_EQ(platform::Utf8ToUtf16(platform::Utf16ToUtf8(text)), text);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(CaseFolding, IsAsciiOnlyAndOrdersLikeUpperCase) {
    // Only ASCII letters fold: é and É stay different.
    EXPECT_TRUE(platform::EqualsIgnoreCase(u"DravESettings", u"DRAVESETTINGS"));
    EXPECT_FALSE(platform::EqualsIgnoreCase(u"\u00E9", u"\u00C9"));
    // '_' sits between upper and lower case letters: upper-casing decides the order.
    EXPECT_LT(platform::CompareIgnoreCase(u"a", u"_"), 0);
    // Cuts at the first NUL: "ab\0cd" gives "ab".
    EXPECT_EQ(platform::UpToNul(std::u16string_view(u"ab\0cd", 5)), u"ab");
}

}  // namespace
