// A support library missing, or missing a function, ends the program with the reason said.
#include <gtest/gtest.h>

#include "desktop/support_library.h"
#include "tests/support/box_watcher.h"

namespace desktop {
namespace {

TEST(SupportLibraryDeathTest, AMissingLibraryEndsTheProgramSayingWhy) {
    // The threadsafe style starts the test binary afresh for the death test, so the child begins
    // with one thread rather than as a fork of a process that may already run others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stwtest::BoxWatcher answer;
            SupportLibrary library("libstwk-not-there.so", QStringLiteral("The Test Program"));
            library.Function("IsAdmin");
        },
        testing::ExitedWithCode(kMissingSupportExitCode),
        "The Test Program cannot run without its support library: libstwk-not-there.so");
}

TEST(SupportLibraryDeathTest, AMissingFunctionEndsTheProgramSayingWhich) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Loaded in the parent: a known name gives a non-null pointer, the same one each time, and
    // only the unknown name is asked for inside the exiting child.
    SupportLibrary library(STELLCON_DOUBLE_LIBRARY, QStringLiteral("The Test Program"));
    EXPECT_NE(library.Function("IsAdmin"), nullptr);
    EXPECT_EQ(library.Function("IsAdmin"), library.Function("IsAdmin"));
    EXPECT_EXIT(
        {
            stwtest::BoxWatcher answer;
            library.Function("IsAdministrator");
        },
        testing::ExitedWithCode(kMissingSupportExitCode), "has no function IsAdministrator");
}

}  // namespace
}  // namespace desktop
