#pragma once

// Starts hive_locker as a user: every lock she can take on the paths (a folder with everything
// in it), held until the processes go. First a database transaction, then record, file
// description and flock locks; each process's output says what it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_users.h"

namespace stwtest {

inline constexpr size_t kSqliteLocker = 0;
inline constexpr size_t kRawLocker = 1;

inline std::vector<ChildProcess> HoldEveryLock(const TestUser& user,
                                               const std::vector<std::filesystem::path>& paths) {
    std::vector<ChildProcess> lockers;
    for (const char* mode : {"sqlite", "raw"}) {
        std::vector<std::string> args{BuildTool("tests/platform/registry/hive_locker"), mode};
        for (const auto& path : paths)
            args.push_back(path.string());
        lockers.emplace_back();
        EXPECT_TRUE(lockers.back().Start(args, user.as()));
        EXPECT_TRUE(lockers.back().WaitForOutput("ready", std::chrono::seconds(30)))
            << lockers.back().output();
    }
    return lockers;
}

}  // namespace stwtest
