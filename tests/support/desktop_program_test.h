#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/desktop_session.h"
#include "tests/support/temp_root.h"

namespace stwtest {

// A desktop program run as a person runs it: a private root and a private desktop, the message
// boxes its programs show written to a log every user may write, and a folder every user may
// put screenshots in. A test is skipped when no desktop can be started.
class DesktopProgramTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The whole log of the boxes shown so far.
    std::string BoxLog() const;
    // Copies a screenshot from the test's folder into the build's screenshot folder.
    void Keep(const std::string& shot) const;

    TempRoot root_;
    DesktopSession desktop_;
    std::filesystem::path box_log_;
    std::filesystem::path shots_;
};

}  // namespace stwtest
