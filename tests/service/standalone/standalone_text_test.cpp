// The stand-alone window's text: how a step text becomes lines, and what stays when the text
// outgrows its limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/standalone/standalone_text.h"

namespace {

using standalone::kMaxTextLength;
using standalone::StandaloneText;

// One case: the step text appended, and the exact text the window then holds.
struct StepCase {
    std::u16string step;
    std::u16string shown;
};

class StepTextTest : public testing::TestWithParam<StepCase> {};

TEST_P(StepTextTest, EachLineEndsWithCrLfAndTheStepWithAnEmptyLine) {
    StandaloneText text;
    text.AppendStep(GetParam().step);
    EXPECT_EQ(text.Text(), GetParam().shown);
}

// A single line gains CRLF plus an empty line. LF and CRLF both become CRLF. Blank lines inside
// and around a step are dropped, so "\n\nlast\n\n" gives "last\r\n\r\n". An empty step leaves a
// single CRLF.
INSTANTIATE_TEST_SUITE_P(Steps, StepTextTest,
                         testing::Values(StepCase{u"Running.", u"Running.\r\n\r\n"},
                                         StepCase{u"one\ntwo", u"one\r\ntwo\r\n\r\n"},
                                         StepCase{u"one\r\n\r\ntwo\r\n", u"one\r\ntwo\r\n\r\n"},
                                         StepCase{u"\n\nlast\n\n", u"last\r\n\r\n"},
                                         StepCase{u"", u"\r\n"}));

// Builds "line N", then 40 dots, then CRLF; for example Line(7) is 48 characters. The distinct
// numbers tie the kept tail to exactly one position in all.
std::u16string Line(size_t number) {
    std::u16string line = u"line ";
    for (char c : std::to_string(number))
        line += static_cast<char16_t>(c);
    return line.append(40, u'.') + u"\r\n";
}

TEST(StandaloneTextLimit, KeepsTheNewestWholeLines) {
    StandaloneText text;
    std::u16string all;
    // Appends until the total passes the limit by more than 1000 characters, which forces several
    // of the oldest lines out.
    for (size_t line = 0; all.size() <= kMaxTextLength + 1000; ++line) {
        all += Line(line);
        text.Append(Line(line));
    }
    const std::u16string kept = text.Text();
    ASSERT_LE(kept.size(), kMaxTextLength);
    // The oldest lines went, whole; every newer one stayed, and the next older would not fit.
    const size_t cut = all.size() - kept.size();
    EXPECT_EQ(kept, all.substr(cut));
    ASSERT_GE(cut, 2u);
    EXPECT_EQ(all.substr(cut - 2, 2), u"\r\n");
    // Start of the last line that was dropped. Searching from cut - 2, its CR, finds the LF before
    // that line, and keeping from there would exceed the limit.
    const size_t older = all.rfind(u'\n', cut - 2) + 1;
    EXPECT_GT(all.size() - older, kMaxTextLength);
}

// A single line longer than the limit cannot stay whole. Only its final kMaxTextLength characters
// remain, and "first" is gone; the '!' shows that the end is what is kept.
TEST(StandaloneTextLimit, AnOverlongLastLineKeepsItsEnd) {
    StandaloneText text;
    text.Append(u"first\r\n");
    std::u16string long_line(kMaxTextLength + 10, u'x');
    long_line.back() = u'!';
    text.Append(long_line);
    const std::u16string kept = text.Text();
    EXPECT_EQ(kept.size(), kMaxTextLength);
    EXPECT_EQ(kept, long_line.substr(10));
}

TEST(StandaloneTextLimit, TextUpToTheLimitStaysWhole) {
    StandaloneText text;
    // Exactly kMaxTextLength characters: 3 for "a\r\n" plus kMaxTextLength - 3 b's. Text of
    // exactly the limit must stay unchanged.
    const std::u16string full = u"a\r\n" + std::u16string(kMaxTextLength - 3, u'b');
    text.Append(full);
    EXPECT_EQ(text.Text(), full);
}

}  // namespace
