#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/objects/named_objects.h"

namespace settings {

// The lock that every program holds while it loads or saves one settings location, so that no
// reader sees a location half written.
//
// There is one lock per registry key or file however the location spells it: the current
// user's HKCU key and that user's key under HKUS share a lock, and key names compare without
// case. Locks of the machine's locations belong to root; locks of a user's locations to that
// user (and root), so no other user can hold them to stall the service.
struct SettingsWriteLockTarget {
    std::u16string name;  // "Global\" + the canonical location, dotted, + "-settings-writelock"
    platform::ObjectScope scope = platform::ObjectScope::Service;
    uid_t user = 0;  // owner of a User-scope lock
};

// None for a location that names no key or file that can be told.
std::optional<SettingsWriteLockTarget> MakeSettingsWriteLockTarget(std::u16string_view location);

// Root acting for a user waits at most this long for a lock that the user holds: a user who
// keeps his own lock stalls only the loads of his own settings.
inline constexpr uint32_t kOtherUsersLockWaitMs = 1000;

class SettingsWriteLock {
  public:
    // Waits without a time limit for a lock of the caller's own, at most kOtherUsersLockWaitMs
    // for another user's; an abandoned lock counts as acquired. None when the lock cannot be
    // had. An ordinary user who touches a machine location gets a lock that holds nothing: they
    // may read it (the registry shows whole saves only), and cannot write it.
    static std::unique_ptr<SettingsWriteLock> Acquire(std::u16string_view location);
    ~SettingsWriteLock();
    SettingsWriteLock(const SettingsWriteLock&) = delete;
    SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;

    bool held() const { return mutex_ != nullptr; }

  private:
    explicit SettingsWriteLock(std::unique_ptr<platform::NamedMutex> mutex)
        : mutex_(std::move(mutex)) {}
    std::unique_ptr<platform::NamedMutex> mutex_;
};

}  // namespace settings
