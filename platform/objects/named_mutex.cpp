/*
 * Implements the named mutex with two layers of locking: local_, a timed mutex that queues the
 * threads of this process sharing one handle, and an open-file-description write lock on the
 * kOwnerLock byte that excludes other handles and processes. While the mutex is held, the state
 * byte reads kOwned, so a taker that still finds it set knows the last owner died holding it.
 * owner_ and recursion_, guarded by owner_guard_, make Wait recursive for the owning thread.
 * Release clears the state, drops the kernel lock, then stirs the file so that watching waiters
 * wake.
 */
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/identity.h"
#include "platform/objects/change_watch.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"

namespace platform {
namespace {

// A dead owner leaves no wake-up behind: waiters look again this often.
constexpr std::chrono::milliseconds kOwnerRecheck{5};
constexpr uint8_t kOwned = 1;
constexpr uint8_t kFree = 0;
// Windows refuses to recurse past this count.
constexpr uint32_t kMaxRecursion = 0x7FFFFFFF;

}  // namespace

NamedMutex::NamedMutex(std::unique_ptr<ObjectFile> file) : file_(std::move(file)) {}

NamedMutex::~NamedMutex() {
    // Closing the handle drops the kernel lock; the owned mark stays, so the next owner learns
    // that this one went away without releasing.
    std::lock_guard guard(owner_guard_);
    // Only the owning thread locked local_, so only it unlocks it here.
    if (owner_ == std::this_thread::get_id())
        local_.unlock();
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::u16string_view name, bool initial_owner,
                                               ObjectScope scope, ErrorCode* error) {
    return Create(name, initial_owner, scope, ThreadEffectiveUid(), error);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::u16string_view name, bool initial_owner,
                                               ObjectScope scope, uid_t user, ErrorCode* error) {
    bool created = false;
    auto file = ObjectFile::Create(name, ObjectKind::Mutex, scope, user, 0,
                                   initial_owner ? kOwned : kFree, initial_owner, &created, error);
    if (!file)
        return nullptr;
    std::unique_ptr<NamedMutex> mutex(new NamedMutex(std::move(file)));
    // Create took the kernel owner lock only for a newly made object, so only then does this
    // handle record the calling thread as owner with one level of recursion.
    if (created && initial_owner) {
        mutex->local_.lock();
        mutex->owner_ = std::this_thread::get_id();
        mutex->recursion_ = 1;
    }
    return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::u16string_view name, uid_t owner,
                                             ErrorCode* error) {
    auto file = ObjectFile::Open(name, ObjectKind::Mutex, owner, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(file)));
}

MutexPresence::MutexPresence(std::u16string name, uid_t owner)
    : name_(std::move(name)), owner_(owner) {}

MutexPresence::State MutexPresence::Look() {
    // The folder path is read before the lock and compared with the one where the kept file was
    // found. A kept file that is still live there answers at once, with no lookup.
    std::string under = ObjectFolder().string();
    std::lock_guard lock(mutex_);
    if (kept_.ok() && kept_under_ == under && ObjectFile::StillLive(kept_.get(), ObjectKind::Mutex))
        return State::kHeld;
    bool missing = false;
    // Assigning the lookup's result closes the previous kept descriptor, including when the lookup
    // finds nothing.
    kept_ = ObjectFile::FindLive(name_, ObjectKind::Mutex, owner_, &missing);
    kept_under_ = std::move(under);
    if (kept_.ok())
        return State::kHeld;
    return missing ? State::kMissing : State::kNotHeld;
}

bool NamedMutex::TryTakeKernelLock(bool* abandoned) {
    if (!file_->TryLock(kOwnerLock, F_WRLCK))
        return false;
    uint8_t state = kFree;
    // The read's result is ignored: a failed read leaves kFree and reports no abandonment.
    file_->ReadByte(kStateOffset, &state);
    *abandoned = state != kFree;
    file_->WriteByte(kStateOffset, kOwned);
    return true;
}

uint32_t NamedMutex::Wait(uint32_t timeout_ms) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard guard(owner_guard_);
        if (owner_ == self) {
            if (recursion_ == kMaxRecursion)
                return kWaitFailed;
            ++recursion_;
            return kWaitObject0;
        }
    }
    WaitDeadline deadline(timeout_ms);
    // An infinite wait blocks on local_. Otherwise, queueing behind this process's other threads
    // may use up the whole timeout.
    if (deadline.infinite()) {
        local_.lock();
    } else if (!local_.try_lock_for(deadline.Remaining())) {
        return kWaitTimeout;
    }
    bool abandoned = false;
    if (!TryTakeKernelLock(&abandoned)) {
        // The watch is made only after the first try fails, so an uncontended wait costs no watch.
        ChangeWatch watch(file_->fd());
        while (!TryTakeKernelLock(&abandoned)) {
            // EAGAIN or EACCES means another description holds the lock. Any other error ends the
            // wait, and local_ is released first so other threads can proceed.
            if (errno != EAGAIN && errno != EACCES) {
                local_.unlock();
                return kWaitFailed;
            }
            const auto left = deadline.Remaining();
            if (left.count() == 0) {
                local_.unlock();
                return kWaitTimeout;
            }
            watch.WaitFor(std::min(left, kOwnerRecheck));
        }
    }
    std::lock_guard guard(owner_guard_);
    owner_ = self;
    recursion_ = 1;
    return abandoned ? kWaitAbandoned : kWaitObject0;
}

bool NamedMutex::Release() {
    {
        std::lock_guard guard(owner_guard_);
        if (owner_ != std::this_thread::get_id())
            return false;
        // Each nested Wait adds one level: two Waits need two Releases before the kernel lock
        // goes.
        if (--recursion_ > 0)
            return true;
        owner_ = std::thread::id();
    }
    // The state returns to kFree before the lock is dropped, so the next taker does not report an
    // abandoned mutex.
    file_->WriteByte(kStateOffset, kFree);
    file_->Unlock(kOwnerLock);
    // Unlocking alone writes nothing, so without this write, waiters would wake only at their next
    // recheck.
    file_->Stir();
    local_.unlock();
    return true;
}

}  // namespace platform
