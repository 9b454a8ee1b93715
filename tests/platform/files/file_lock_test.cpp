// Whole-file locks keep two writers apart, also two opens of one file in one process, and a
// waiter gets the lock once the holder's open file is closed.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files/file_lock.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(FileLockTest, ASecondOpenWaitsForTheFirstToLetGo) {
    stwtest::TempRoot root;
    const auto path = root / "log.txt";
    stwtest::WriteFileBytes(path, "entries");
    platform::UniqueFd first(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    platform::UniqueFd second(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(platform::LockWholeFile(first.get(), Clock::now()));
    EXPECT_FALSE(
        platform::LockWholeFile(second.get(), Clock::now() + std::chrono::milliseconds(20)));

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        first.Close();
    });
    EXPECT_TRUE(platform::LockWholeFile(second.get(), Clock::now() + std::chrono::seconds(30)));
    release.join();
}

}  // namespace
