#pragma once

#include <chrono>
#include <thread>

namespace stwtest {

// How long a condition another thread or process brings about is waited for by default.
inline constexpr std::chrono::milliseconds kEventuallyLimit{10000};
inline constexpr std::chrono::milliseconds kEventuallyInterval{5};

// Waits until `condition` holds, looking again every few milliseconds; false when `limit`
// passed first. Nothing is timed: the limit only ends a test that failed.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = kEventuallyLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(kEventuallyInterval);
    }
    return true;
}

}  // namespace stwtest
