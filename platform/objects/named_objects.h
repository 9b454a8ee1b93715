#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/win_error.h"

// Named mutexes, manual-reset events and small shared-memory blocks, shared by every process of
// the machine under the names the system gives them ("Global\stwk-mutex-...").
//
// An object exists only while a live process holds a handle to it; a killed holder no longer
// counts. All lock state lives in the kernel (open-file-description locks), so no user can wedge
// another user's process beyond the wait it asked for.
//
// Names live in namespaces that only their owner can add to: the service's (root's, in
// <root>/run/stellwick/objects) and one per user (in the user's own profile folder). So no user
// can make, hold or squat a name that the service or another user relies on.
namespace platform {

// Who may use an object:
//  - User: one user's object, in that user's namespace: that user and root, nobody else;
//  - Service: the service's own: root only;
//  - Published: the service's, which every user may open to wait on it (an event) or to learn
//    that it exists (a mutex), but only root may set, reset or hold.
enum class ObjectScope { User, Service, Published };

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0, kWaitAbandoned = 0x80, kWaitFailed = 0xFFFFFFFF;

class ObjectFile;
class ChangeWatch;

// Makes the service's namespace folder, <root>/run/stellwick/objects (root's, mode 0755), when
// missing, and clears it of anything that is not root's plain file (left by an older release
// that let everyone write there), naming what it removed in *removed. Only root (or, in a private
// root, the user who owns it) succeeds, so the service and the installer call it before users'
// programs need it.
bool PrepareObjectFolder(ErrorCode* error, std::vector<std::string>* removed = nullptr);

// What one look for lost objects found.
struct LostObjects {
    size_t restored = 0;              // put back at their names
    size_t failed = 0;                // still lost; the next look tries again
    ErrorCode error = kErrorSuccess;  // why the last of those failed
};

// For the service: the mutexes and events that this process made in the service's namespace
// and still holds are put back at their names when their files went (a clean-up of the runtime
// folder while the service runs). Each comes back with its state and its owner, and every handle
// of this process goes on using it. A look that finds nothing lost costs a few system calls.
LostObjects RestoreLostObjects();

class NamedMutex {
  public:
    // Creates the object or opens the existing one (then *error == kErrorAlreadyExists and
    // initial_owner is ignored); nullptr on failure with *error set (kErrorAccessDenied for a
    // namespace the caller may not add to). A User object belongs to the calling thread's
    // effective user.
    static std::unique_ptr<NamedMutex> Create(std::u16string_view name, bool initial_owner,
                                              ObjectScope scope, ErrorCode* error);
    // The same, with the user that a User object belongs to (root may name any user).
    static std::unique_ptr<NamedMutex> Create(std::u16string_view name, bool initial_owner,
                                              ObjectScope scope, uid_t user, ErrorCode* error);
    // Opens the object in the namespace of `owner` (kSystemUid: the service's);
    // kErrorFileNotFound when no live process holds it. A user who may only look at a Published
    // mutex gets a handle whose waits fail.
    static std::unique_ptr<NamedMutex> Open(std::u16string_view name, uid_t owner,
                                            ErrorCode* error);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // kWaitObject0, kWaitAbandoned (the last owner died owning it), kWaitTimeout or
    // kWaitFailed. Recursive for the owning thread.
    uint32_t Wait(uint32_t timeout_ms);
    // False (kErrorNotOwner) when the calling thread does not own it.
    bool Release();

  private:
    explicit NamedMutex(std::unique_ptr<ObjectFile> file);
    bool TryTakeKernelLock(bool* abandoned);

    std::unique_ptr<ObjectFile> file_;
    // Threads of this process that share the handle queue here before the kernel lock.
    std::timed_mutex local_;
    std::mutex owner_guard_;
    std::thread::id owner_;
    uint32_t recursion_ = 0;
};

// Whether a live process holds one mutex in the namespace of `owner` (what NamedMutex::Open
// would find), for callers that ask again and again whether its holder runs. No handle is made:
// no lock is taken and nothing is created. The file found last is kept and only its lock is
// asked while a holder lives; once none does, the name is looked up again, since a new holder
// may have made the file anew.
class MutexPresence {
  public:
    // kMissing: nothing at the name, not even the namespace folder (never made since the
    // machine started, or removed while its holder may still run); kNotHeld: the file is there
    // and no live process holds it.
    enum class State { kHeld, kNotHeld, kMissing };

    MutexPresence(std::u16string name, uid_t owner);
    State Look();
    bool Exists() { return Look() == State::kHeld; }

  private:
    const std::u16string name_;
    const uid_t owner_;
    std::mutex mutex_;
    UniqueFd kept_;
    // The service's namespace when the file was found: a private root moves every namespace.
    std::string kept_under_;
};

// Manual reset: a set wakes every waiter in every process and stays set until reset.
class NamedEvent {
  public:
    static std::unique_ptr<NamedEvent> Create(std::u16string_view name, bool initially_set,
                                              ObjectScope scope, ErrorCode* error);
    static std::unique_ptr<NamedEvent> Create(std::u16string_view name, bool initially_set,
                                              ObjectScope scope, uid_t user, ErrorCode* error);
    // In the namespace of `owner`; a user who may only wait on a Published event gets a handle
    // that cannot set or reset it.
    static std::unique_ptr<NamedEvent> Open(std::u16string_view name, uid_t owner,
                                            ErrorCode* error);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool Set();
    bool Reset();
    // kWaitObject0, kWaitTimeout or kWaitFailed.
    uint32_t Wait(uint32_t timeout_ms);
    // A watch on the event's writes, for a thread that waits for many objects at once
    // (ChangeWatch::WaitForAny).
    std::unique_ptr<ChangeWatch> WatchChanges() const;

  private:
    explicit NamedEvent(std::unique_ptr<ObjectFile> file);
    bool IsSet() const;

    std::unique_ptr<ObjectFile> file_;
};

// A small block of bytes shared by name (a file mapping). It is read and written through calls,
// never mapped into memory, so a user who may write it cannot make its readers fault.
class SharedMemory {
  public:
    static constexpr size_t kMaxSize = 64 * 1024;

    // A new block starts zeroed; an existing one keeps its size and content. A User block
    // belongs to the calling thread's effective user.
    static std::unique_ptr<SharedMemory> Create(std::u16string_view name, size_t size,
                                                ObjectScope scope, ErrorCode* error);
    static std::unique_ptr<SharedMemory> Open(std::u16string_view name, uid_t owner,
                                              ErrorCode* error);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    size_t size() const { return size_; }
    // Bytes past the block's end (or past what a writer left) read as zero.
    bool Read(size_t offset, std::span<uint8_t> out) const;
    bool Write(size_t offset, std::span<const uint8_t> bytes);
    // Adds to the little-endian 32-bit count at offset in one step for all processes; the new
    // value, or nullopt on failure.
    std::optional<uint32_t> AddU32(size_t offset, int32_t delta);

  private:
    SharedMemory(std::unique_ptr<ObjectFile> file, size_t size);

    std::unique_ptr<ObjectFile> file_;
    size_t size_;
    // The kernel's data lock belongs to the handle, so threads sharing the handle queue here.
    mutable std::mutex access_;
};

}  // namespace platform
