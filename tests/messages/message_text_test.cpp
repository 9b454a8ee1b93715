/*
 * Tests FormatMessageText, the template FormatMessage, and the format parser. FormatMessageText
 * looks up an id's text and fills its numbered inserts from typed arguments. When the id is
 * unknown or the arguments do not match the text's inserts, it returns one fixed failure text.
 * Small ids give system error texts with arguments ignored. The ForLog mode rewrites inserts so
 * they cannot imitate log entries. ParseFormat splits a format into pieces, and InsertSignature
 * derives one type per insert number when the numbers can be walked in order.
 */
#include "messages/message_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "messages/message_format.h"

namespace {

using stelltext::MessageArg;

// Every failed lookup returns this text; its 33 characters carry no CR LF.
constexpr std::u16string_view kFailure = u"Unable to retrieve error message.";

// name becomes the test's suffix; args are matched against the text's inserts by position.
struct TextCase {
    const char* name;
    uint32_t id;
    std::vector<MessageArg> args;
    std::u16string expected;
};

class MessageTableTest : public testing::TestWithParam<TextCase> {};

TEST_P(MessageTableTest, FormatsExactText) {
    EXPECT_EQ(stelltext::FormatMessageText(GetParam().id, GetParam().args), GetParam().expected);
}

// A sample from every facility: inserts, line breaks inside texts, "%n", "%0" endings, the
// texts' own spelling, and the ids that are listed without a text.
INSTANTIATE_TEST_SUITE_P(
    Facilities, MessageTableTest,
    testing::Values(
        TextCase{"certificate_line", 0x61010103, {u"CN=x"}, u"Certificate: [CN=x]\r\n\r\n"},
        TextCase{"trust_error", 0xE1010102, {u"bad"}, u"Unable to trust cert.  Error: bad.\r\n"},
        TextCase{"pipe_name", 0xE1020209, {}, u"Pipe name must be specified.\r\n"},
        TextCase{
            "pipe_alloc_typo", 0xE1020206, {}, u"Pipe client was unable to allocated memory.\r\n"},
        TextCase{"shared_memory_without_text", 0xE102020E, {}, std::u16string(kFailure)},
        TextCase{"verifying_count", 0x61030304, {7}, u"Verifying 7 certificates.\r\n"},
        TextCase{"error_caption", 0xE1040401, {}, u"Tallowmere Stellwick Error"},
        TextCase{"feature_disabled",
                 0x61040404,
                 {},
                 u"This feature has been disabled by your\r\nsystem administrator.  Please "
                 u"contact\r\nyour system administrator for help.\r\n"},
        TextCase{"succeded_typo",
                 0x21050504,
                 {u"c"},
                 u"Validation of certificate [c] succeded. The certificate status is "
                 u"Unknown.\r\n"},
        TextCase{"revoked_reason",
                 0x6105050E,
                 {u"c", u"r"},
                 u"Certificate [c] result:\r\n    Revoked.\r\n    Reason: r\r\n"},
        TextCase{"line_break_insert", 0x6105053C, {u"why"}, u"The certificate is revoked.\r\nwhy"},
        TextCase{"two_inserts_no_end", 0x61050542, {u"x", u"y"}, u"Certificate: [x]\r\n\r\ny"},
        TextCase{"quoted_status",
                 0x61050533,
                 {},
                 u"The responder returned a status of \"Malformed Request\"."},
        TextCase{"cached_crl",
                 0x61050A2E,
                 {},
                 u"The status of this certificate was found in a cached CRL."},
        TextCase{"unshown_without_text", 0xE1050519, {}, std::u16string(kFailure)},
        TextCase{"export_two_inserts",
                 0xE1070701,
                 {u"f", u"c"},
                 u"Could not create file (f) for cert: c\r\n"},
        TextCase{"reboot_question",
                 0xA107072B,
                 {},
                 u"To fully disable the use of Tallowmere Stellwick it is recommended that you "
                 u"close all running\r\napplications and reboot your computer.\r\n\r\n\r\nWould "
                 u"you like to reboot now?\r\n"},
        TextCase{"iternal_typo",
                 0xE108080A,
                 {},
                 u"Responder returned a status of \"Iternal Error\".\r\n"},
        TextCase{"bare_insert", 0x6108081D, {u"raw"}, u"raw"},
        TextCase{
            "number_and_text", 0x6109090E, {3, u"Good"}, u"Validation returned code 3 [Good].\r\n"},
        TextCase{"negative_number",
                 0x6109090F,
                 {-1, 2},
                 u"Validation return code [-1] does not match response code [2].\r\n"},
        TextCase{"crl_skip",
                 0x610A0C07,
                 {u"http://h/c.crl", u"f.crl"},
                 u"Skipping CRL at location [http://h/c.crl].  This version is not newer than "
                 u"the file [f.crl].\r\n"},
        TextCase{
            "http_error", 0xA10A0A3D, {404}, u"The server returned HTTP error code: [404].\r\n"},
        TextCase{"service_unshown", 0x610A0A21, {}, std::u16string(kFailure)},
        TextCase{"probe_failure", 0x610B0B02, {u"c"}, u"Failure At Certificate [c].\r\n"},
        TextCase{"event_wrapper", 0x610C0D04, {u"logged text"}, u"logged text"},
        TextCase{"branded_name", 0x610C0D07, {}, u"Tallowmere Stellwick\r\n"},
        TextCase{"empty_wrapper", 0x610C0D08, {}, u""}),
    [](const testing::TestParamInfo<TextCase>& case_info) { return case_info.param.name; });

// Each case either names an id with no usable text or gives arguments whose count or types do not
// fit the text's inserts.
struct FailureCase {
    const char* name;
    uint32_t id;
    std::vector<MessageArg> args;
};

class FailureTextTest : public testing::TestWithParam<FailureCase> {};

// Checking the size as well rules out an added line end.
TEST_P(FailureTextTest, GivesFixedText) {
    const std::u16string text = stelltext::FormatMessageText(GetParam().id, GetParam().args);
    EXPECT_EQ(text, kFailure);
    EXPECT_EQ(text.size(), 33u);
}

// The cases, in order: an unknown id in a known range, an unknown facility, one argument short, a
// text where a number is needed ("7" for %!d!), a number where text is needed, and no arguments at
// all.
INSTANTIATE_TEST_SUITE_P(Mismatches, FailureTextTest,
                         testing::Values(FailureCase{"unknown_id_in_range", 0xE1020299, {}},
                                         FailureCase{"unknown_facility", 0xE1FF0001, {}},
                                         FailureCase{"missing_second_argument", 0x61050542, {u"x"}},
                                         FailureCase{"text_for_number", 0x61030304, {u"7"}},
                                         FailureCase{"number_for_text", 0x61050511, {7}},
                                         FailureCase{"no_arguments", 0x61050511, {}}),
                         [](const testing::TestParamInfo<FailureCase>& case_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, which the snake_case names meet.
                             return case_info.param.name;
                         });

// Small ids are taken as system error codes: 5 and 2 give the system texts shown.
TEST(SystemTextTest, ErrorCodesGiveTheSystemTextWithoutInserts) {
    EXPECT_EQ(stelltext::FormatMessageText(5, {}), u"Access is denied.\r\n");
    // Arguments are never applied to a system text, whatever it holds.
    const std::vector<MessageArg> args{u"%1!s!", 3};
    EXPECT_EQ(stelltext::FormatMessageText(2, args),
              u"The system cannot find the file specified.\r\n");
}

// Arguments past the last insert are dropped. The template wraps each C++ argument as a
// MessageArg, ints as numbers and strings as text, so it matches the typed inserts.
TEST(MessageTextTest, ExtraArgumentsAreIgnoredAndTemplateHelperTypesArguments) {
    EXPECT_EQ(stelltext::FormatMessage(0x610B0B02, u"c", u"unused"),
              u"Failure At Certificate [c].\r\n");
    EXPECT_EQ(stelltext::FormatMessage(0x6109090E, 1, std::u16string(u"s")),
              u"Validation returned code 1 [s].\r\n");
}

// With ForLog, a "[" right after a line break gains a leading space so no log line can start an
// entry, and the control characters 0x01 and 0x7F become "?".
TEST(OutsideTextTest, LogInsertsCannotForgeEntries) {
    const std::vector<MessageArg> args{u"evil\r\n[12/1/2026 1:00:00 AM]\r\nfake\x01\x7f end"};
    EXPECT_EQ(stelltext::FormatMessageText(0x61050511, args, stelltext::InsertUse::ForLog),
              u"Verifying Certificate [evil\r\n [12/1/2026 1:00:00 AM]\r\nfake?? end].\r\n");
    // The same text for a message box keeps what was given.
    EXPECT_EQ(stelltext::FormatMessageText(0x6108081D, args),
              u"evil\r\n[12/1/2026 1:00:00 AM]\r\nfake\x01\x7f end");
    // A lone line feed or carriage return becomes a full line break, and an insert at the start
    // of a text cannot open it with "[".
    const std::vector<MessageArg> bare{u"[a\nb\r[c"};
    // Traced: the leading "[" gets a space, "\n" becomes CR LF, "\r" becomes CR LF, and the "["
    // after it gets a space, giving " [a\r\nb\r\n [c".
    EXPECT_EQ(stelltext::FormatMessageText(0x6108081D, bare, stelltext::InsertUse::ForLog),
              u" [a\r\nb\r\n [c");
}

// valid means ParseFormat succeeds; walkable means InsertSignature also succeeds, and signature
// then holds one type per insert number starting at 1.
struct SyntaxCase {
    const char* name;
    std::u16string format;
    bool valid;
    std::vector<stelltext::InsertType> signature;  // when valid and walkable
    bool walkable;
};

class FormatSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

// A signature is checked only when parsing succeeds, and compared only when it exists.
TEST_P(FormatSyntaxTest, ParsesAsTheMessageCompilerDoes) {
    const auto pieces = stelltext::ParseFormat(GetParam().format);
    ASSERT_EQ(pieces.has_value(), GetParam().valid);
    if (!pieces)
        return;
    const auto signature = stelltext::InsertSignature(*pieces);
    ASSERT_EQ(signature.has_value(), GetParam().walkable);
    if (signature) {
        EXPECT_EQ(*signature, GetParam().signature);
    }
}

using stelltext::InsertType;
// "escapes" accepts %%, "% ", %n and %0. In "mixed", %2 is a number and %1 is text, agreeing with
// the bare %1, so the signature is {Text, Number}. "conflict" gives insert 1 two types. The last
// four fail to parse: an unknown type, an unclosed "!", a final "%", and "%q".
INSTANTIATE_TEST_SUITE_P(
    Syntax, FormatSyntaxTest,
    testing::Values(
        SyntaxCase{"plain", u"abc", true, {}, true},
        SyntaxCase{"escapes", u"%%% %n%0tail", true, {}, true},
        SyntaxCase{
            "two_digit", u"%12!d!%1", true, {}, false},  // 2..11 skipped: a C list cannot be walked
        SyntaxCase{"mixed", u"%2!d! %1!s! %1", true, {InsertType::Text, InsertType::Number}, true},
        SyntaxCase{"conflict", u"%1!s!%1!d!", true, {}, false},
        SyntaxCase{"bad_spec", u"%1!x!", false, {}, false},
        SyntaxCase{"open_spec", u"%1!s", false, {}, false},
        SyntaxCase{"trailing_percent", u"abc%", false, {}, false},
        SyntaxCase{"unknown_escape", u"%q", false, {}, false}),
    [](const testing::TestParamInfo<SyntaxCase>& case_info) { return case_info.param.name; });

// %n adds CR LF and %0 ends the text, so "b" is dropped and the literals merge into one piece,
// "a\r\n".
TEST(FormatSyntaxTest, ZeroEndsTheText) {
    const auto pieces = stelltext::ParseFormat(u"a%n%0b");
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 1u);
    EXPECT_EQ((*pieces)[0].literal, u"a\r\n");
}

}  // namespace
