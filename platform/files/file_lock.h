#pragma once

#include <chrono>

// Whole-file write locks between writers of any process. The lock belongs to the open file (not
// to the process), so two opens in one process exclude each other as well, and it goes when the
// last descriptor of that open file is closed.
namespace platform {

// Takes the lock, waiting for other holders until `until`; false when they kept it that long or
// the file cannot be locked.
bool LockWholeFile(int fd, std::chrono::steady_clock::time_point until);

}  // namespace platform
