// The console's rules that need no window: the editions a command line asks for, the number
// checks of the typed fields and how a typed value is stored, the CRL update periods.
#include <gtest/gtest.h>

#include <climits>

#include "console/console_mode.h"
#include "console/crl_update_periods.h"
#include "console/number_checks.h"

namespace console {
namespace {

// One row of the command-line table: the text handed to EditionsFromCommandLine and the pair it
// must return. By the rows and by ModeOf below, the first flag goes with the /drave switch and the
// second with /desktop.
struct EditionsCase {
    const char* command_line;
    Editions expected;
};

class CommandLineEditions : public testing::TestWithParam<EditionsCase> {};

// The whole command line is searched, with no word boundaries, so a switch counts even glued to
// other text: "x/DrAvEy" still yields the server edition alone.
TEST_P(CommandLineEditions, SwitchesAnywhereInAnyCase) {
    EXPECT_EQ(EditionsFromCommandLine(QString::fromLatin1(GetParam().command_line)),
              GetParam().expected);
}

// A line that names neither switch in full, whether "" or "/DRAV /DESK", turns both editions on.
// Naming both, even joined as "/DESKTOP/DRAVE", also turns both on.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineEditions,
                         testing::Values(EditionsCase{"", {true, true}},
                                         EditionsCase{"/drave", {true, false}},
                                         EditionsCase{"x/DrAvEy", {true, false}},
                                         EditionsCase{"/Desktop", {false, true}},
                                         EditionsCase{"-p /DESKTOP/DRAVE", {true, true}},
                                         EditionsCase{"/DRAV /DESK", {true, true}}));

// A lone edition gives its own mode and both give the full console. A null account QString still
// yields the "Current User" entry.
TEST(ConsoleModes, FollowTheEditions) {
    EXPECT_EQ(ModeOf({true, false}), ConsoleMode::kServerOnly);
    EXPECT_EQ(ModeOf({false, true}), ConsoleMode::kDesktopOnly);
    EXPECT_EQ(ModeOf({true, true}), ConsoleMode::kFull);
    EXPECT_EQ(CurrentUserEntry(QString()), QStringLiteral("Current User"));
}

struct NumberCase {
    const char* text;
    int64_t minimum, maximum;
    NumberVerdict verdict;
    const char* shown;  // when accepted
};

class NumberText : public testing::TestWithParam<NumberCase> {};

// An accepted row is checked twice: the display text, and the stored value printed back in
// decimal. Both must equal `shown`, so text and value cannot drift apart.
TEST_P(NumberText, IsRoundedAndCheckedAgainstItsRange) {
    const NumberCase& c = GetParam();
    const NumberCheck check = CheckNumberText(QString::fromLatin1(c.text), c.minimum, c.maximum);
    EXPECT_EQ(check.verdict, c.verdict) << c.text;
    if (c.verdict == NumberVerdict::kAccepted) {
        EXPECT_EQ(check.shown, QString::fromLatin1(c.shown));
        EXPECT_EQ(QString::number(check.value), QString::fromLatin1(c.shown));
    }
}

// Rounding comes before the range check: "499.5" becomes 500 and passes a minimum of 500, while
// "499" fails. Halves round up here ("1000.5" to 1001), unlike LeadingNumber. Spaces, leading
// zeros and exponent form are taken; trailing letters, "inf" and empty text are not numeric;
// values past the int32 range are reported as too large.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    testing::Values(NumberCase{"1000.5", 500, 5184000, NumberVerdict::kAccepted, "1001"},
                    NumberCase{"500", 500, 5184000, NumberVerdict::kAccepted, "500"},
                    NumberCase{"5184000", 500, 5184000, NumberVerdict::kAccepted, "5184000"},
                    NumberCase{" 0750 ", 500, 5184000, NumberVerdict::kAccepted, "750"},
                    NumberCase{"499", 500, 5184000, NumberVerdict::kBelowMinimum, ""},
                    NumberCase{"499.5", 500, 5184000, NumberVerdict::kAccepted, "500"},
                    NumberCase{"5184001", 500, 5184000, NumberVerdict::kAboveMaximum, ""},
                    NumberCase{"12345678901", 500, 5184000, NumberVerdict::kAboveMaximum, ""},
                    NumberCase{"12.6", 0, 5184000, NumberVerdict::kAccepted, "13"},
                    NumberCase{"-1", 0, 5184000, NumberVerdict::kBelowMinimum, ""},
                    NumberCase{"1e3", 0, 5184000, NumberVerdict::kAccepted, "1000"},
                    NumberCase{"", 0, 5184000, NumberVerdict::kNotNumeric, ""},
                    NumberCase{"ten", 0, 5184000, NumberVerdict::kNotNumeric, ""},
                    NumberCase{"12abc", 0, 5184000, NumberVerdict::kNotNumeric, ""},
                    NumberCase{"inf", 0, INT32_MAX, NumberVerdict::kNotNumeric, ""},
                    NumberCase{"3000000000", 0, INT32_MAX, NumberVerdict::kAboveMaximum, ""}));

// The text depends on the rule and on the verdict. For Max Log Size, falling below the minimum
// reads as "negative"; for Responder Timeout, lying above the maximum names the whole 500 to
// 5184000 range.
TEST(NumberMessages, MaxLogSizeSaysWhichWayItIsOut) {
    EXPECT_STREQ(NumberMessage(kMaxLogSizeRule, NumberVerdict::kNotNumeric),
                 "Max Log Size has to be a numeric value");
    EXPECT_STREQ(NumberMessage(kMaxLogSizeRule, NumberVerdict::kBelowMinimum),
                 "Max Log Size cannot be a negative number");
    EXPECT_STREQ(NumberMessage(kResponderTimeoutRule, NumberVerdict::kAboveMaximum),
                 "Responder Timeout has to be a numeric value between 500 and 5184000.");
}

struct StoredCase {
    const char* text;
    int32_t value;
};

class StoredNumber : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredNumber, IsTheLeadingNumberRoundedHalfToEven) {
    EXPECT_EQ(LeadingNumber(QString::fromLatin1(GetParam().text)), GetParam().value)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, StoredNumber,
                         testing::Values(StoredCase{"8080", 8080}, StoredCase{" 80 80 ", 8080},
                                         StoredCase{"2.5", 2}, StoredCase{"3.5", 4},
                                         StoredCase{"-7", -7}, StoredCase{"12abc", 12},
                                         StoredCase{"abc", 0}, StoredCase{"", 0},
                                         StoredCase{"99999999999", INT32_MAX},
                                         StoredCase{"-99999999999", INT32_MIN}));

// Seconds missing from the period table, such as 7000, display as the hour entry. An index outside
// 0 to kPeriodCount-1 maps to 0 seconds rather than failing, and a period in the table survives a
// round trip through its index.
TEST(CrlUpdatePeriods, UnknownSecondsShowAsEveryHour) {
    EXPECT_EQ(TimeToString(1800), QStringLiteral("every thirty minutes"));
    EXPECT_EQ(TimeToString(2592000), QStringLiteral("every month"));
    EXPECT_EQ(TimeToString(7000), QStringLiteral("every hour"));
    EXPECT_EQ(IndexToTime(TimeToIndex(60)), 60);
    EXPECT_EQ(IndexToTime(kPeriodCount), 0);
    EXPECT_EQ(IndexToTime(-1), 0);
}

}  // namespace
}  // namespace console
