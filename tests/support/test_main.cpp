#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

// Every test process runs in a private root of its own, so that a test which does not make one
// itself still leaves the machine's own folders (its registry hive, stores and logs) untouched.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    stwtest::TempRoot root;
    return RUN_ALL_TESTS();
}
