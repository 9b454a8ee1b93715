#pragma once

#include "platform/objects/named_objects.h"

namespace engine {

// Holds a named mutex for a scope: waits without limit; an abandoned mutex counts as taken.
class NamedLock {
  public:
    explicit NamedLock(platform::NamedMutex* mutex) : mutex_(mutex) {
        if (mutex_ == nullptr)
            return;
        uint32_t wait = mutex_->Wait(platform::kInfinite);
        held_ = wait == platform::kWaitObject0 || wait == platform::kWaitAbandoned;
    }
    ~NamedLock() {
        if (held_)
            mutex_->Release();
    }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    bool held() const { return held_; }

  private:
    platform::NamedMutex* mutex_;
    bool held_ = false;
};

}  // namespace engine
