/*
 * Checks how object names map onto file names and how the named objects built on those files
 * behave. A table drives ObjectFileName: each name must give an exact file name, or be refused
 * with an expected error code. The other tests cover names without the Global prefix, which get a
 * session prefix. They also create and open NamedEvent and NamedMutex objects under a TempRoot to
 * see which names reach the same object, when the kinds clash, and what an open finds once the
 * last handle is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace {

// One row of the table. Accepted rows carry 0 as `error`, and the test never checks it for them.
struct NameCase {
    std::u16string name;
    std::string file;  // empty: refused with `error`
    platform::ErrorCode error;
};

// Gives gtest a readable label per row, cut to 60 bytes so the 261-character row does not fill the
// output.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << platform::Utf16ToUtf8(c.name).substr(0, 60);
}

class ObjectFileNames : public ::testing::TestWithParam<NameCase> {};

// Refused rows must yield no value and exactly the expected code; accepted rows must yield a value
// (the error is printed if not) equal to the expected file.
TEST_P(ObjectFileNames, MapsOntoOneFileName) {
    platform::ErrorCode error = 0;
    auto file = platform::ObjectFileName(GetParam().name, &error);
    // An empty expected file marks a row that must be refused.
    if (GetParam().file.empty()) {
        EXPECT_FALSE(file.has_value());
        EXPECT_EQ(error, GetParam().error);
    } else {
        ASSERT_TRUE(file.has_value()) << error;
        EXPECT_EQ(*file, GetParam().file);
    }
}

// Per the rows, one leading "Global\" is dropped, and "Global\Global\" drops both. The match
// ignores case ("global\"). Inner backslashes become dots ("a\b" gives "a.b"). Slash and percent
// become %2F and %25. "." and ".." are fully encoded. A leading "@" becomes %40 while a later one
// stays. é is written as its two UTF-8 bytes. Empty, prefix-only and NUL-holding names are
// invalid, and 261 characters exceeds the range.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectFileNames,
    ::testing::Values(
        NameCase{u"Global\\stwk-mutex-validation-service-mutex",
                 "stwk-mutex-validation-service-mutex", 0},
        NameCase{u"Global\\Global\\HOST.joe-2-pickup-notifications-event-mutex",
                 "HOST.joe-2-pickup-notifications-event-mutex", 0},
        NameCase{u"Global\\....pipe.stwk-capi-channel-ready", "....pipe.stwk-capi-channel-ready",
                 0},
        NameCase{u"global\\a\\b", "a.b", 0}, NameCase{u"Global\\a/b%c", "a%2Fb%25c", 0},
        NameCase{u"Global\\..", "%2E%2E", 0}, NameCase{u"Global\\.", "%2E", 0},
        NameCase{u"Global\\@1@x", "%401@x", 0}, NameCase{u"Global\\caf\u00e9", "caf\xc3\xa9", 0},
        NameCase{u"", "", platform::kErrorInvalidName},
        NameCase{u"Global\\", "", platform::kErrorInvalidName},
        NameCase{u"Global\\a" + std::u16string(1, u'\0') + u"b", "", platform::kErrorInvalidName},
        NameCase{u"Global\\" + std::u16string(261, u'x'), "", platform::kErrorFilenameExcedRange}));

// A name with no prefix, or with "Local\" stripped, gets "@<session>@" in front, with the session
// being this process's audit session or 0 if none is found. For example, session 100 turns
// "Local\x" into "@100@x".
TEST(ObjectNames, NamesWithoutGlobalBelongToTheSession) {
    platform::ErrorCode error = 0;
    const std::string session = std::to_string(platform::AuditSessionId(getpid()).value_or(0));
    EXPECT_EQ(platform::ObjectFileName(u"TALLOWMERE_STELLWICK_DLL_SHARED_DATA", &error),
              "@" + session + "@TALLOWMERE_STELLWICK_DLL_SHARED_DATA");
    EXPECT_EQ(platform::ObjectFileName(u"Local\\x", &error), "@" + session + "@x");
}

// The event is made under one Global prefix and opened as the system uid under two. Setting it
// through the second handle makes Wait(0) on the first return kWaitObject0, so both names reach
// one object.
TEST(ObjectNames, DoubledGlobalPrefixReachesTheSameObject) {
    stwtest::TempRoot root;
    platform::ErrorCode error = 0;
    auto event = platform::NamedEvent::Create(u"Global\\joe-1-pickup-notifications", false,
                                              platform::ObjectScope::Service, &error);
    ASSERT_TRUE(event) << error;
    auto again = platform::NamedEvent::Open(u"Global\\Global\\joe-1-pickup-notifications",
                                            platform::kSystemUid, &error);
    ASSERT_TRUE(again) << error;
    ASSERT_TRUE(again->Set());
    EXPECT_EQ(event->Wait(0), platform::kWaitObject0);
}

// A mutex already holds the name, so opening or creating an event under it fails with
// kErrorInvalidHandle instead of handing back a mismatched object.
TEST(ObjectNames, ObjectsOfAnotherKindAreNotOpened) {
    stwtest::TempRoot root;
    platform::ErrorCode error = 0;
    auto mutex = platform::NamedMutex::Create(u"Global\\kind", false,
                                              platform::ObjectScope::Service, &error);
    ASSERT_TRUE(mutex) << error;
    EXPECT_EQ(platform::NamedEvent::Open(u"Global\\kind", platform::kSystemUid, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorInvalidHandle);
    EXPECT_EQ(platform::NamedEvent::Create(u"Global\\kind", false, platform::ObjectScope::Service,
                                           &error),
              nullptr);
    EXPECT_EQ(error, platform::kErrorInvalidHandle);
}

// A name never created opens as kErrorFileNotFound. A mutex created and destroyed in the inner
// block leaves its file behind, yet an open still reports not found, so an open needs a live
// object and not just the file.
TEST(ObjectNames, OpenOfAMissingObjectReportsNotFound) {
    stwtest::TempRoot root;
    platform::ErrorCode error = 0;
    EXPECT_EQ(platform::NamedMutex::Open(u"Global\\nobody", platform::kSystemUid, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    {
        auto mutex = platform::NamedMutex::Create(u"Global\\briefly", false,
                                                  platform::ObjectScope::Service, &error);
        ASSERT_TRUE(mutex);
        // A brand-new object reports kErrorSuccess through `error`, not only through the returned
        // pointer.
        EXPECT_EQ(error, platform::kErrorSuccess);
    }
    EXPECT_EQ(platform::NamedMutex::Open(u"Global\\briefly", platform::kSystemUid, &error), nullptr)
        << "the file stays behind, but the object went with its last handle";
    EXPECT_EQ(error, platform::kErrorFileNotFound);
}

}  // namespace
