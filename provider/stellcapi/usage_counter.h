#pragma once

#include <memory>
#include <string_view>

#include "platform/objects/named_objects.h"

namespace provider {

// How many processes of the session have the provider loaded. No "Global\" prefix: one count
// per session, kept in the namespace of the process's user so that no other user can hold or
// spoil it. Nothing in the system reads it.
inline constexpr std::u16string_view kUsageCounterName = u"TALLOWMERE_STELLWICK_DLL_SHARED_DATA";
inline constexpr size_t kUsageCounterSize = 4;

// The process's share of the count, from load to unload. A counter that cannot be had is
// skipped: the provider works without it.
class UsageCounter {
  public:
    UsageCounter() noexcept;
    ~UsageCounter();
    UsageCounter(const UsageCounter&) = delete;
    UsageCounter& operator=(const UsageCounter&) = delete;

  private:
    std::unique_ptr<platform::SharedMemory> memory_;
};

}  // namespace provider
