/*
 * Tests the texts the service gives to result flags and revocation reasons, and the lines that
 * LogValidationResult writes for each result code under different logging switches. The
 * parameterised tests capture the logged lines through LogCapture and compare their message
 * classes and texts, in order, with the expected lists. The last test looks at the class files
 * written to disk instead. Declaring capture_ after root_ makes LogCapture set logging up again
 * under the temporary root.
 */
#include "service/result_texts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/settings/settings.h"
#include "tests/service/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using stwtest::LoggedLine;

// The text of flag 0x4, which LogValidationResult shows under "Response Details".
constexpr char kCached[] = "This response was retrieved from the cache.";
// The text of flag 0x100000.
constexpr char kPacked[] = "This response was generated using a PackedCRL.";

TEST(ResultFlagsText, ListsSetFlagsInBitOrderJoinedByCrLf) {
    // 0x4 is the lower bit, so its text comes first. The texts are joined by CRLF, with no
    // trailing CRLF.
    EXPECT_EQ(platform::Utf16ToUtf8(service::ResultFlagsText(0x100000 | 0x4)),
              std::string(kCached) + "\r\n" + kPacked);
    EXPECT_EQ(service::ResultFlagsText(0), u"");
    // These bits have no text, so the result is empty rather than a blank line.
    EXPECT_EQ(service::ResultFlagsText(0x200000 | 0x80000000), u"") << "bits without a text";
    // 0x1FFFFF sets the low 21 bits. Counting one line plus one per CRLF must give 21, so each of
    // those bits has its own line, with bit 0x1 first.
    const std::string all = platform::Utf16ToUtf8(service::ResultFlagsText(0x1FFFFF));
    size_t lines = 1;
    for (size_t at = all.find("\r\n"); at != std::string::npos; at = all.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 21u);
    EXPECT_EQ(all.rfind("Could not determine responder.", 0), 0u);
    EXPECT_NE(all.find("\"Try Again Later\""), std::string::npos);
    // Checks the order across a pair of adjacent bits: the text of 0x200 is followed directly by
    // the text of 0x400.
    EXPECT_NE(all.find("found on this computer.\r\nAn error was encountered parsing"),
              std::string::npos)
        << "0x200 is followed by 0x400";
}

// Codes 0, 7 and 8 all fall back to the "no reason" sentence.
TEST(ReasonText, CodesOneToSixHaveTheirSentenceOthersNoReason) {
    EXPECT_EQ(service::ReasonText(6), u"The certificate has been placed on hold.");
    EXPECT_EQ(service::ReasonText(0), u"No reason was specified for revocation.");
    EXPECT_EQ(service::ReasonText(8), u"No reason was specified for revocation.");
    EXPECT_EQ(service::ReasonText(7), u"No reason was specified for revocation.");
    EXPECT_NE(platform::Utf16ToUtf8(service::ReasonText(1)).find("subject's private key"),
              std::string::npos);
}

struct LogCase {
    const char* name;
    uint32_t code;
    uint32_t logging_debug;
    uint32_t logging_class;  // the switch of the result's own class
    // The lines expected from the debug callback, in order. Message classes seen here: 0 for
    // debug, 1 for error, 2 for unknown, 3 for revoked, 4 for good.
    std::vector<LoggedLine> expected;
};

class LogValidationResultTest : public testing::TestWithParam<LogCase> {
  protected:
    stwtest::TempRoot root_;
    stwtest::LogCapture capture_;
};

TEST_P(LogValidationResultTest, LogsTheLinesOfTheCode) {
    const LogCase& c = GetParam();
    settings::Settings settings;
    settings.SetUseUserHomeForLogging(false);
    settings.SetLoggingDir(platform::Utf8ToUtf16((root_.path() / "logs").string()));
    fs::create_directories(root_.path() / "logs");
    settings.SetLoggingDebug(c.logging_debug);
    // The four class switches get the same value, so one field of the case turns the result's own
    // class line on or off.
    settings.SetLoggingError(c.logging_class);
    settings.SetLoggingGood(c.logging_class);
    settings.SetLoggingUnknown(c.logging_class);
    settings.SetLoggingRevoked(c.logging_class);
    // Reason 6 gives the "placed on hold" sentence in the Revoked line. Flag 0x4 gives the cached
    // text in kDetails.
    service::LogValidationResult({c.code, 6, 0, 0x4}, settings.Snapshot(), u"Leaf");
    const auto lines = capture_.lines();
    // Both the count and the order must match, so any extra or missing line fails the test.
    ASSERT_EQ(lines.size(), c.expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].message_class, c.expected[i].message_class) << i;
        EXPECT_EQ(lines[i].text, c.expected[i].text) << i;
    }
}

const std::string kDetails = std::string("Response Details:\r\n") + kCached;
const std::string kRevokedLine =
    "Certificate [Leaf] result:\r\n    Revoked.\r\n    Reason: The certificate has been placed "
    "on hold.\r\n";

// Traced from the cases: with debug on, Good yields a debug summary, a class 4 line and the
// details. With the Good switch off, the class 4 line is dropped. With debug off, only the class
// line remains. Revoked also copies its result line to debug, and that copy disappears with the
// revoked switch, leaving only the details. Code 9 is logged as an error.
INSTANTIATE_TEST_SUITE_P(
    ByCode, LogValidationResultTest,
    testing::Values(
        LogCase{"Good",
                0,
                1,
                1,
                {{0, "Validation of certificate [Leaf] successful.\r\n"},
                 {4, "Certificate [Leaf] result:\r\n    Good.\r\n"},
                 {0, kDetails}}},
        LogCase{"GoodWithoutItsClass",
                0,
                1,
                0,
                {{0, "Validation of certificate [Leaf] successful.\r\n"}, {0, kDetails}}},
        LogCase{"Unknown", 1, 0, 1, {{2, "Certificate [Leaf] result:\r\n    Unknown.\r\n"}}},
        LogCase{"Revoked",
                2,
                1,
                1,
                {{0,
                  "Validation of certificate [Leaf] succeded. The certificate status is "
                  "Revoked.\r\n"},
                 {0, kRevokedLine},
                 {3, kRevokedLine},
                 {0, kDetails}}},
        LogCase{"RevokedWithoutLoggingRevoked", 2, 1, 0, {{0, kDetails}}},
        LogCase{"Error",
                3,
                1,
                1,
                {{0, "Validation of certificate [Leaf] failed.\r\n"},
                 {1, "Certificate [Leaf] result:\r\n    Error.\r\n"},
                 {0, kDetails}}},
        LogCase{"OtherCode", 9, 0, 1, {{1, "Certificate [Leaf] result:\r\n    Error.\r\n"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Class lines are written to per-class files under the logging directory. With debug off, no debug
// file is created at all.
TEST_F(LogValidationResultTest, ClassLinesReachTheClassFiles) {
    settings::Settings settings;
    settings.SetUseUserHomeForLogging(false);
    settings.SetLoggingDir(platform::Utf8ToUtf16((root_.path() / "logs").string()));
    fs::create_directories(root_.path() / "logs");
    settings.SetLoggingDebug(0);
    settings.SetLoggingGood(1);
    // Code 0 with no flags is a good result, so its line must reach STWK_Log_Good.txt.
    service::LogValidationResult({0, 0, 0, 0}, settings.Snapshot(), u"Leaf");
    const std::string good = stwtest::ReadFileBytes(root_.path() / "logs" / "STWK_Log_Good.txt");
    EXPECT_NE(good.find("Certificate [Leaf] result:"), std::string::npos) << good;
    EXPECT_FALSE(fs::exists(root_.path() / "logs" / "STWK_Log_Debug.txt"));
}

}  // namespace
