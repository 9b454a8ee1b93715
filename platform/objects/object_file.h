#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/objects/named_objects.h"
#include "platform/unique_fd.h"
#include "platform/win_error.h"

// The file behind one named object, in the folder of its namespace: the service's
// (<root>/run/stellwick/objects) or a user's (~/.local/share/Tallowmere/Stellwick/objects).
//
// File layout: byte 0 the kind, byte 1 the state (mutex: owned; event: set), byte 2 a wake byte
// that is written to stir waiters, the data of a shared-memory block from kDataOffset on. Each
// handle is one open file description holding kernel byte-range locks far past the data:
// a read lock on kPresenceLock while the handle lives, a write lock on kOwnerLock while it owns
// a mutex, and kDataLock around shared-memory access.
//
// Anyone who may read a file may also take read locks on it. A Published mutex, whose file every
// user may read, therefore keeps its owner lock in a second file that only root opens (the
// object's file name followed by "%owner", which no escaped name can end in).
namespace platform {

enum class ObjectKind : uint8_t { Mutex = 'M', Event = 'E', Memory = 'S' };

inline constexpr off_t kKindOffset = 0;
inline constexpr off_t kStateOffset = 1;
inline constexpr off_t kWakeOffset = 2;
inline constexpr off_t kDataOffset = 64;

inline constexpr off_t kPresenceLock = off_t{1} << 40;
inline constexpr off_t kOwnerLock = kPresenceLock + 1;
inline constexpr off_t kDataLock = kPresenceLock + 2;

// How long a handle waits for another process to finish creating the object, and for the data
// lock of a shared-memory block; a holder that keeps either longer gets the caller an error.
inline constexpr std::chrono::milliseconds kSettleLimit{2000};

// <root>/run/stellwick/objects: the service's namespace.
std::filesystem::path ObjectFolder();
// The namespace folder of `owner`: the service's for root, else the one below the user's own
// profile folder; nullopt for a uid without an account.
std::optional<std::filesystem::path> ObjectFolderOf(uid_t owner);

// The file name of an object: leading "Global\" prefixes dropped (however many), '%', '/' and a
// leading '@' escaped as %XX, backslashes turned into dots; a name without "Global\" is local to
// the caller's session and gets the prefix "@<session>@". nullopt (with *error) for an empty name,
// a NUL, or a name too long.
std::optional<std::string> ObjectFileName(std::u16string_view name, ErrorCode* error);

class ObjectFile {
  public:
    // Creates the object or opens a live one (*created false) in the namespace of the scope
    // (a User object's is `user`'s). Only the namespace's owner and root may do this; root
    // works in a user's namespace as that user. Whatever is not the owner's plain file at the
    // name is removed first. A live object whose mode does not fit the scope is refused with
    // kErrorAccessDenied; one of another kind with kErrorInvalidHandle. A new object's file
    // holds kDataOffset + data_size bytes, zeroed. A new object gets `initial_state` at
    // kStateOffset and, with `own`, this handle's write lock on kOwnerLock before any other
    // process can open it.
    static std::unique_ptr<ObjectFile> Create(std::u16string_view name, ObjectKind kind,
                                              ObjectScope scope, uid_t user, size_t data_size,
                                              uint8_t initial_state, bool own, bool* created,
                                              ErrorCode* error);
    // A live object in the namespace of `owner`, read-only when the caller may only read it.
    static std::unique_ptr<ObjectFile> Open(std::u16string_view name, ObjectKind kind, uid_t owner,
                                            ErrorCode* error);
    // The file of the live object of the kind that Open would find, opened read-only with no
    // handle's locks (it keeps nothing alive); an empty descriptor when there is none, with
    // *missing (when given) telling whether nothing at all was at the name: no namespace folder
    // or no file.
    static UniqueFd FindLive(std::u16string_view name, ObjectKind kind, uid_t owner,
                             bool* missing = nullptr);
    // Whether a file that FindLive gave still belongs to a live object of the kind.
    static bool StillLive(int fd, ObjectKind kind);
    ~ObjectFile();
    ObjectFile(const ObjectFile&) = delete;
    ObjectFile& operator=(const ObjectFile&) = delete;

    int fd() const { return fd_; }
    // The file's size less the header.
    size_t DataSize() const;

    // Non-blocking byte-range locks of this handle's open file description.
    bool TryLock(off_t byte, short type) const;
    void Unlock(off_t byte) const;
    // Retries TryLock until it succeeds or the limit passes.
    bool LockWithin(off_t byte, short type, std::chrono::milliseconds limit) const;

    // A byte past the end of the file reads as 0.
    bool ReadByte(off_t offset, uint8_t* value) const;
    bool WriteByte(off_t offset, uint8_t value) const;
    // Stirs every process that waits on this object.
    void Stir() const;

    // For a mutex or event that this process made in the service's namespace (a kept object):
    // whether its file is still at its name.
    bool AtItsName(int dir_fd) const;
    // Moves this handle onto a new file at the name, under the same descriptor numbers, so that
    // every thread using the handle goes on with the new file; its owner lock comes along. The
    // file is made with this object's kind and state, or, when `made` (another handle of this
    // process on the same object) has just put it back, that one is joined.
    // kErrorAlreadyExists when a live object of another process holds the name by now.
    bool PutBackAtName(int dir_fd, const ObjectFile* made, ErrorCode* error);

  private:
    explicit ObjectFile(int fd) : fd_(fd) {}
    // Opens (making it when missing) the file that holds a Published mutex's owner lock.
    bool AttachOwnerFile(int dir_fd, const std::string& file_name, uid_t owner);
    int LockFd(off_t byte) const;
    bool TryLockUnguarded(off_t byte, short type) const;
    // Joins the process's list of kept objects (see RestoreLostObjects).
    void Keep(std::string file_name, ObjectKind kind, mode_t mode, uid_t owner);

    int fd_;
    int owner_fd_ = -1;
    // Lock calls and a move to a new file exclude each other, so that an owner lock is never
    // taken on a file that is being left.
    mutable std::mutex locks_;
    mutable bool owner_locked_ = false;

    // Kept objects only: what is needed to make the file again, and the list's links.
    bool kept_ = false;
    std::string file_name_;
    ObjectKind kind_ = ObjectKind::Mutex;
    mode_t mode_ = 0;
    uid_t ns_owner_ = 0;
    ObjectFile* kept_prev_ = nullptr;
    ObjectFile* kept_next_ = nullptr;
    friend LostObjects RestoreLostObjects();
};

// The time left of a wait given in milliseconds (kInfinite: no end).
class WaitDeadline {
  public:
    explicit WaitDeadline(uint32_t timeout_ms);
    bool infinite() const { return infinite_; }
    // Zero once the time is up.
    std::chrono::milliseconds Remaining() const;

  private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace platform
