/*
 * Adds one to the 32-bit count at offset 0 of the named shared memory when constructed, and takes
 * that one back when destroyed.
 */
#include "provider/stellcapi/usage_counter.h"

namespace provider {

UsageCounter::UsageCounter() noexcept {
    try {
        platform::ErrorCode error = platform::kErrorSuccess;
        memory_ = platform::SharedMemory::Create(kUsageCounterName, kUsageCounterSize,
                                                 platform::ObjectScope::User, &error);
        // A counter whose increment failed is dropped, so the destructor never subtracts a share
        // this process did not add.
        if (memory_ && !memory_->AddU32(0, 1))
            memory_.reset();
    } catch (...) {
        memory_.reset();
    }
}

UsageCounter::~UsageCounter() {
    if (memory_)
        memory_->AddU32(0, -1);
}

}  // namespace provider
