#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace stwtest {

inline std::string StwobjPath() {
    return BuildTool("tools/stwobj/stwobj");
}

// Runs stwobj in the background and waits for `line` in its output.
inline void StartStwobj(ChildProcess* child, std::vector<std::string> args,
                        const std::string& line = "holding",
                        std::optional<RunAs> as = std::nullopt) {
    args.insert(args.begin(), StwobjPath());
    ASSERT_TRUE(child->Start(args, as));
    ASSERT_TRUE(child->WaitForOutput(line, std::chrono::seconds(10))) << child->output();
}

// Runs stwobj to its end; its output.
inline std::string RunStwobj(std::vector<std::string> args,
                             std::optional<RunAs> as = std::nullopt) {
    args.insert(args.begin(), StwobjPath());
    CommandResult result = RunCommand(args, as);
    return result.out + result.err;
}

}  // namespace stwtest
