/*
 * Backs every named object with a small file in a namespace folder, reached through calls relative
 * to that opened folder (openat, fstatat, unlinkat) so every step works on the same folder.
 * Liveness rests on open-file-description byte locks: each handle holds a read lock on the
 * presence byte. A creator that wins the write lock there knows no live handle exists, so it
 * reinitialises the file before turning that lock into a read lock. Create, Open and FindLive
 * share the same steps: map the name to a file name, enter the namespace, open and check the
 * owner's plain file, and confirm it is still at its name, retrying a bounded number of times when
 * it was replaced. Create links objects of the service's namespace into a process-wide list, so
 * RestoreLostObjects can remake their files after removal and move each handle onto the new file
 * in place.
 */
#include "platform/objects/object_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr std::u16string_view kLocalPrefix = u"Local\\";
// Windows limits object names to MAX_PATH characters.
constexpr size_t kMaxNameChars = 260;
constexpr size_t kMaxFileNameBytes = 255;
// A file that keeps being replaced under us is given up after this many tries.
constexpr int kMaxOpenAttempts = 8;

constexpr mode_t kPublishedMode = 0644;
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kServiceFolderMode = 0755;
constexpr mode_t kUserFolderMode = 0700;
constexpr std::string_view kOwnerFileSuffix = "%owner";

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

const std::filesystem::path& UserObjectFolder() {
    static const std::filesystem::path relative =
        std::filesystem::path(".local") / "share" / "Tallowmere" / "Stellwick" / "objects";
    return relative;
}

// An open namespace folder and the user it belongs to.
struct Namespace {
    UniqueFd dir;
    uid_t owner = kSystemUid;
};

// Group or other write permission on a folder would let others add, rename or remove its entries.
bool WritableByOthers(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A file with more than one link is reachable at another name too, so it is refused along with
// non-regular files and other owners' files.
bool IsOwnersPlainFile(int fd, uid_t owner) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == owner;
}

// Removes what sits at a name in a namespace folder: a link, a pipe, another user's file.
bool RemoveEntry(int dir_fd, const std::string& name) {
    // A name already gone counts as removed. When unlinkat reports EISDIR, the entry is retried as
    // a folder removal, which succeeds only for an empty folder.
    if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    return errno == EISDIR && unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes every entry that is not the owner's plain file (nor the folder's own "." and "..").
std::vector<std::string> SweepForeignEntries(int dir_fd, uid_t owner) {
    std::vector<std::string> removed;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed and dir_fd stays open for the caller.
    const int listing = dup(dir_fd);
    if (listing < 0)
        return removed;
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return removed;
    }
    // The duplicate shares its read position with dir_fd, so the listing is restarted from the
    // first entry.
    rewinddir(dir);
    // All names are gathered and the listing closed before anything is removed, so removals cannot
    // disturb readdir.
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW inspects a link itself rather than its target. An entry that
        // vanished meanwhile is skipped.
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Entries whose removal fails are left out of the returned list.
        if ((!S_ISREG(st.st_mode) || st.st_uid != owner) && RemoveEntry(dir_fd, name))
            removed.push_back(name);
    }
    return removed;
}

// The service's namespace folder. Its owner is root; in a private root made by another user,
// that user. Only they may add to it; a folder that others could write (an older release made it
// so) is closed and cleared of their entries by its owner.
std::optional<Namespace> OpenServiceNamespace(bool create, ErrorCode* error,
                                              std::vector<std::string>* swept = nullptr) {
    const auto folder = ObjectFolder();
    const uid_t caller = ThreadEffectiveUid();
    if (create) {
        std::error_code ignored;
        // Errors making the parents are ignored, because the open below reports any real failure.
        std::filesystem::create_directories(folder.parent_path(), ignored);
        // chmod runs only when mkdir made the folder. A folder that already existed keeps its mode
        // until the check below.
        if (mkdir(folder.c_str(), kServiceFolderMode) == 0)
            chmod(folder.c_str(), kServiceFolderMode);  // past the umask
    }
    Namespace ns;
    // O_NOFOLLOW refuses a symlink in place of the folder itself.
    ns.dir = UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!ns.dir.ok() || fstat(ns.dir.get(), &st) != 0) {
        *error = errno == ENOENT ? kErrorFileNotFound : FromErrno(errno);
        return std::nullopt;
    }
    // The folder must be root's or the caller's own. A folder owned by anyone else is refused.
    if (st.st_uid != kSystemUid && st.st_uid != caller) {
        *error = kErrorAccessDenied;
        return std::nullopt;
    }
    ns.owner = st.st_uid;
    std::vector<std::string> removed;
    if (WritableByOthers(st)) {
        // Only the folder's owner can close the mode, and another caller is refused rather than
        // working in a folder others can write. The sweep comes after fchmod, so no one else can
        // add entries while it runs.
        if (caller != ns.owner || fchmod(ns.dir.get(), kServiceFolderMode) != 0) {
            *error = kErrorAccessDenied;
            return std::nullopt;
        }
        removed = SweepForeignEntries(ns.dir.get(), ns.owner);
    }
    if (swept != nullptr)
        *swept = std::move(removed);
    return ns;
}

// A user's namespace folder, made when missing; the caller acts as that user.
std::optional<Namespace> OpenUserNamespace(uid_t user, ErrorCode* error) {
    auto home = ProfileFolder(user);
    // A user without a profile folder maps to kErrorNoneMapped.
    if (!home) {
        *error = kErrorNoneMapped;
        return std::nullopt;
    }
    Namespace ns;
    ns.owner = user;
    ns.dir = OpenFoldersBelow(*home, UserObjectFolder(), kUserFolderMode);
    struct stat st {};
    if (!ns.dir.ok() || fstat(ns.dir.get(), &st) != 0) {
        *error = errno == ENOENT ? kErrorPathNotFound : FromErrno(errno);
        return std::nullopt;
    }
    // A folder with the wrong owner or mode is refused, not repaired.
    if (st.st_uid != user || WritableByOthers(st)) {
        *error = kErrorAccessDenied;
        return std::nullopt;
    }
    return ns;
}

// Opens `user`'s namespace for the caller: the user themself or root, which reaches it as that
// user (kept in *as_user for as long as the caller works there), so that nothing the user planted
// on the way leads anywhere the user could not go and what is made there is the user's.
std::optional<Namespace> EnterUserNamespace(uid_t user, std::optional<Impersonation>* as_user,
                                            ErrorCode* error) {
    const uid_t caller = ThreadEffectiveUid();
    if (caller != kSystemUid && caller != user) {
        *error = kErrorAccessDenied;
        return std::nullopt;
    }
    // A user entering their own namespace needs no impersonation, so *as_user stays empty. Root
    // impersonates, and a failure to become the user returns that error.
    if (caller != user) {
        as_user->emplace(user);
        if (!(*as_user)->ok()) {
            *error = (*as_user)->error();
            return std::nullopt;
        }
    }
    return OpenUserNamespace(user, error);
}

mode_t ScopeMode(ObjectScope scope) {
    // Published objects are readable by everyone (0644); user and service objects only by their
    // owner (0600).
    return scope == ObjectScope::Published ? kPublishedMode : kPrivateMode;
}

// Describes a lock on the single byte at offset `byte`, counted from the file's start.
struct flock ByteLock(off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

// O_NOFOLLOW turns a symlink at the name into ELOOP instead of following it, and O_NONBLOCK keeps
// an open of a pipe or device from blocking.
constexpr int kObjectOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Gives a file `size` zero bytes without ever cutting it to nothing: ext4 writes a file cut to
// nothing out to the disk when it is closed, and these files never need to reach the disk.
bool ZeroContent(int fd, off_t old_size, off_t size) {
    // ftruncate sets the length, and growth reads as zeros, so only the bytes that existed before,
    // up to the new size, are overwritten. Example: old size 10, new size 4 truncates to 4, then
    // zeroes bytes 0 to 3.
    if (ftruncate(fd, size) != 0)
        return false;
    static constexpr std::array<char, 4096> kZeros{};
    for (off_t at = 0, end = std::min(old_size, size); at < end;) {
        const auto chunk = static_cast<size_t>(std::min<off_t>(end - at, kZeros.size()));
        const ssize_t written = pwrite(fd, kZeros.data(), chunk, at);
        // A failed or zero-length write ends with failure instead of looping forever.
        if (written <= 0)
            return false;
        at += written;
    }
    return true;
}

// The owner's plain file at the name, made with `mode` when missing. Whatever else sits there
// (a link, a pipe, another user's file) is a leftover, since only the owner can add to the
// folder, and goes: then an empty descriptor with *error kErrorSuccess, to be tried again.
UniqueFd OpenOwnersFile(int dir, const std::string& name, mode_t mode, uid_t owner,
                        ErrorCode* error) {
    *error = kErrorSuccess;
    // Without O_EXCL, an existing file opens too; the checks below decide whether it may be used.
    UniqueFd fd(openat(dir, name.c_str(), O_RDWR | O_CREAT | kObjectOpenFlags, mode));
    if (!fd.ok()) {
        // ELOOP, EISDIR and ENXIO mean a leftover that is not a plain file. When it is removed,
        // *error stays kErrorSuccess so the caller tries again; any other failure sets the error.
        if ((errno != ELOOP && errno != EISDIR && errno != ENXIO) || !RemoveEntry(dir, name))
            *error = FromErrno(errno);
        return fd;
    }
    // The file opened but belongs to someone else or has extra links: it is removed and an empty
    // descriptor returned. That is a retry unless the removal failed.
    if (!IsOwnersPlainFile(fd.get(), owner)) {
        if (!RemoveEntry(dir, name))
            *error = kErrorAccessDenied;
        return UniqueFd();
    }
    return fd;
}

// The objects this process made in the service's namespace and holds, linked through the
// objects themselves. Trivially destructible, so that an object outliving the process's static
// destructors can still leave it.
struct KeptList {
    // Guards head and every kept_prev_ and kept_next_ link of the listed objects.
    std::mutex mutex;
    ObjectFile* head = nullptr;
};
static_assert(std::is_trivially_destructible_v<KeptList>);

KeptList& Kept() {
    static KeptList list;
    return list;
}

}  // namespace

std::filesystem::path ObjectFolder() {
    return RuntimeDir() / "objects";
}

std::optional<std::filesystem::path> ObjectFolderOf(uid_t owner) {
    // kSystemUid maps to the service's folder; a user without a profile folder has none.
    if (owner == kSystemUid)
        return ObjectFolder();
    auto home = ProfileFolder(owner);
    if (!home)
        return std::nullopt;
    return *home / UserObjectFolder();
}

bool PrepareObjectFolder(ErrorCode* error, std::vector<std::string>* removed) {
    std::vector<std::string> swept;
    auto ns = OpenServiceNamespace(true, error, &swept);
    if (!ns)
        return false;
    // When opening found the folder already closed to others, no sweep ran, so one runs here. That
    // way leftovers are cleared either way.
    if (swept.empty())
        swept = SweepForeignEntries(ns->dir.get(), ns->owner);
    if (removed != nullptr)
        *removed = std::move(swept);
    *error = kErrorSuccess;
    return true;
}

std::optional<std::string> ObjectFileName(std::u16string_view name, ErrorCode* error) {
    bool global = false;
    while (StartsWithIgnoreCase(name, kGlobalPrefix)) {
        name.remove_prefix(kGlobalPrefix.size());
        global = true;
    }
    if (!global && StartsWithIgnoreCase(name, kLocalPrefix))
        name.remove_prefix(kLocalPrefix.size());
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos) {
        *error = kErrorInvalidName;
        return std::nullopt;
    }
    if (name.size() > kMaxNameChars) {
        *error = kErrorFilenameExcedRange;
        return std::nullopt;
    }
    std::string file;
    // Local names get the audit session prefix, giving each session its own names; without a known
    // session id, 0 is used.
    if (!global) {
        file = "@" + std::to_string(AuditSessionId(getpid()).value_or(0)) + "@";
    }
    const std::string utf8 = Utf16ToUtf8(name);
    // The bare names . and .. would name the folder or its parent, so they are escaped.
    if (utf8 == "." || utf8 == "..") {
        file += utf8 == "." ? "%2E" : "%2E%2E";
    } else {
        // Example: Local\a/b%c in session 3 becomes @3@a%2Fb%25c, and Global\x\y becomes x.y.
        for (size_t i = 0; i < utf8.size(); ++i) {
            const char c = utf8[i];
            if (c == '\\') {
                file += '.';
            } else if (c == '/') {
                file += "%2F";
            } else if (c == '%') {
                file += "%25";
            } else if (c == '@' && i == 0) {
                file += "%40";
            } else {
                file += c;
            }
        }
    }
    // The limit applies to the escaped bytes, so a name within kMaxNameChars characters can still
    // be too long once encoded.
    if (file.size() > kMaxFileNameBytes) {
        *error = kErrorFilenameExcedRange;
        return std::nullopt;
    }
    return file;
}

std::unique_ptr<ObjectFile> ObjectFile::Create(std::u16string_view name, ObjectKind kind,
                                               ObjectScope scope, uid_t user, size_t data_size,
                                               uint8_t initial_state, bool own, bool* created,
                                               ErrorCode* error) {
    auto file_name = ObjectFileName(name, error);
    if (!file_name)
        return nullptr;
    const uid_t caller = ThreadEffectiveUid();
    if (scope == ObjectScope::User && user == kSystemUid)
        scope = ObjectScope::Service;  // root's own objects are the service's
    std::optional<Impersonation> as_user;
    std::optional<Namespace> ns;
    if (scope == ObjectScope::User) {
        ns = EnterUserNamespace(user, &as_user, error);
    } else {
        ns = OpenServiceNamespace(true, error);
        // Outside User scope, only root or the folder's owner may create.
        if (ns && caller != kSystemUid && caller != ns->owner) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
    }
    if (!ns)
        return nullptr;
    const int dir = ns->dir.get();
    // A published mutex keeps its owner lock in a separate 0600 file (see LockFd), which only the
    // namespace owner can open.
    const bool published_mutex = kind == ObjectKind::Mutex && scope == ObjectScope::Published;
    // A pass that finds a leftover at the name, or its file replaced, starts over; after
    // kMaxOpenAttempts passes the result is kErrorBusy.
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        UniqueFd opened = OpenOwnersFile(dir, *file_name, ScopeMode(scope), ns->owner, error);
        if (!opened.ok()) {
            if (*error == kErrorSuccess)
                continue;
            return nullptr;
        }
        const int fd = opened.get();
        std::unique_ptr<ObjectFile> file(new ObjectFile(opened.release()));
        if (published_mutex && !file->AttachOwnerFile(dir, *file_name, ns->owner)) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
        struct stat st {};
        // Winning the write lock proves no live handle holds a presence read lock.
        if (file->TryLock(kPresenceLock, F_WRLCK)) {
            // No live holder: the object is born now, whatever an earlier life left behind.
            if (!IsAt(fd, dir, *file_name))
                continue;
            // The mode is fixed only when it differs, the content zeroed, then kind and state
            // written and any owner lock taken. The presence write lock becomes a read lock last,
            // so an Open elsewhere waits in LockWithin until all of this is done.
            if (fstat(fd, &st) != 0 ||
                ((st.st_mode & 07777) != ScopeMode(scope) && fchmod(fd, ScopeMode(scope)) != 0) ||
                !ZeroContent(fd, st.st_size, kDataOffset + static_cast<off_t>(data_size)) ||
                !file->WriteByte(kKindOffset, static_cast<uint8_t>(kind)) ||
                !file->WriteByte(kStateOffset, initial_state) ||
                (own && !file->TryLock(kOwnerLock, F_WRLCK)) ||
                !file->TryLock(kPresenceLock, F_RDLCK)) {
                *error = FromErrno(errno);
                return nullptr;
            }
            *created = true;
            *error = kErrorSuccess;
            if (scope != ObjectScope::User)
                file->Keep(*file_name, kind, ScopeMode(scope), ns->owner);
            return file;
        }
        // A live holder exists, so this waits up to kSettleLimit for a creator that still holds
        // the write lock while it initialises.
        if (!file->LockWithin(kPresenceLock, F_RDLCK, kSettleLimit)) {
            *error = kErrorBusy;
            return nullptr;
        }
        if (!IsAt(fd, dir, *file_name))
            continue;
        uint8_t stored_kind = 0;
        if (!file->ReadByte(kKindOffset, &stored_kind) || fstat(fd, &st) != 0) {
            *error = FromErrno(errno);
            return nullptr;
        }
        // A live object of another kind at the name is refused with kErrorInvalidHandle.
        if (stored_kind != static_cast<uint8_t>(kind)) {
            *error = kErrorInvalidHandle;
            return nullptr;
        }
        // A live object of another scope under this name is not ours to use.
        if ((st.st_mode & 07777) != ScopeMode(scope)) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
        *created = false;
        *error = kErrorAlreadyExists;
        if (scope != ObjectScope::User)
            file->Keep(*file_name, kind, ScopeMode(scope), ns->owner);
        return file;
    }
    *error = kErrorBusy;
    return nullptr;
}

std::unique_ptr<ObjectFile> ObjectFile::Open(std::u16string_view name, ObjectKind kind, uid_t owner,
                                             ErrorCode* error) {
    auto file_name = ObjectFileName(name, error);
    if (!file_name)
        return nullptr;
    std::optional<Impersonation> as_user;
    std::optional<Namespace> ns = owner == kSystemUid ? OpenServiceNamespace(false, error)
                                                      : EnterUserNamespace(owner, &as_user, error);
    if (!ns)
        return nullptr;
    const int dir = ns->dir.get();
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        bool writable = true;
        int fd = openat(dir, file_name->c_str(), O_RDWR | kObjectOpenFlags);
        // A user who may only read a published object gets a read-only descriptor. It can read
        // bytes and take read locks but cannot write.
        if (fd < 0 && errno == EACCES) {
            writable = false;
            fd = openat(dir, file_name->c_str(), O_RDONLY | kObjectOpenFlags);
        }
        if (fd < 0) {
            const int why = errno;
            *error = why == ENOENT || why == ENOTDIR || why == ELOOP || why == ENXIO
                         ? kErrorFileNotFound
                         : FromErrno(why);
            return nullptr;
        }
        std::unique_ptr<ObjectFile> file(new ObjectFile(fd));
        if (!IsOwnersPlainFile(fd, ns->owner)) {
            *error = kErrorFileNotFound;  // a leftover, not an object of the namespace
            return nullptr;
        }
        struct flock probe = ByteLock(kPresenceLock, F_WRLCK);
        // F_OFD_GETLK asks whether a write lock could be placed. When nothing blocks it, no live
        // handle holds the presence byte.
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
            *error = FromErrno(errno);
            return nullptr;
        }
        if (probe.l_type == F_UNLCK) {
            *error = kErrorFileNotFound;  // only a file that no live process holds
            return nullptr;
        }
        // Takes this handle's own presence read lock, waiting while a creator still holds the
        // write lock.
        if (!file->LockWithin(kPresenceLock, F_RDLCK, kSettleLimit)) {
            *error = kErrorBusy;
            return nullptr;
        }
        if (!IsAt(fd, dir, *file_name))
            continue;
        uint8_t stored_kind = 0;
        struct stat st {};
        if (!file->ReadByte(kKindOffset, &stored_kind) || fstat(fd, &st) != 0) {
            *error = FromErrno(errno);
            return nullptr;
        }
        if (stored_kind != static_cast<uint8_t>(kind)) {
            *error = kErrorInvalidHandle;
            return nullptr;
        }
        // Only a writable handle attaches the owner file. A read-only handle's owner write lock
        // then fails on its read-only descriptor, so its Wait returns kWaitFailed.
        if (writable && kind == ObjectKind::Mutex &&
            (st.st_mode & 07777) == ScopeMode(ObjectScope::Published) &&
            !file->AttachOwnerFile(dir, *file_name, ns->owner)) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
        *error = kErrorSuccess;
        return file;
    }
    *error = kErrorBusy;
    return nullptr;
}

UniqueFd ObjectFile::FindLive(std::u16string_view name, ObjectKind kind, uid_t owner,
                              bool* missing) {
    bool ignored = false;
    // *missing is set only when the namespace folder or the name is absent; any other failure
    // returns an empty descriptor with *missing false.
    missing = missing != nullptr ? missing : &ignored;
    *missing = false;
    ErrorCode error = kErrorSuccess;
    auto file_name = ObjectFileName(name, &error);
    if (!file_name)
        return UniqueFd();
    std::optional<Impersonation> as_user;
    std::optional<Namespace> ns = owner == kSystemUid ? OpenServiceNamespace(false, &error)
                                                      : EnterUserNamespace(owner, &as_user, &error);
    if (!ns) {
        *missing = error == kErrorFileNotFound || error == kErrorPathNotFound;
        return UniqueFd();
    }
    // The descriptor takes no lock, so looking never makes this process count as a holder.
    UniqueFd fd(openat(ns->dir.get(), file_name->c_str(), O_RDONLY | kObjectOpenFlags));
    if (!fd.ok()) {
        *missing = errno == ENOENT;
        return UniqueFd();
    }
    if (!IsOwnersPlainFile(fd.get(), ns->owner) || !StillLive(fd.get(), kind))
        return UniqueFd();
    return fd;
}

bool ObjectFile::StillLive(int fd, ObjectKind kind) {
    struct flock probe = ByteLock(kPresenceLock, F_WRLCK);
    uint8_t stored_kind = 0;
    // Live means some description holds the presence byte and the kind byte still matches. pread
    // needs neither a lock nor write access.
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
           pread(fd, &stored_kind, 1, kKindOffset) == 1 &&
           stored_kind == static_cast<uint8_t>(kind);
}

bool ObjectFile::AttachOwnerFile(int dir_fd, const std::string& file_name, uid_t owner) {
    const std::string name = file_name + std::string(kOwnerFileSuffix);
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        const int fd =
            openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | kObjectOpenFlags, kPrivateMode);
        if (fd < 0) {
            // A leftover of the wrong type at the owner file's name is removed and the open
            // retried; any other error fails.
            if ((errno == ELOOP || errno == EISDIR || errno == ENXIO) && RemoveEntry(dir_fd, name))
                continue;
            return false;
        }
        struct stat st {};
        // It must be the owner's single-link plain file with mode exactly 0600; anything else is
        // removed and opened again.
        if (!IsOwnersPlainFile(fd, owner) || fstat(fd, &st) != 0 ||
            (st.st_mode & 07777) != kPrivateMode) {
            close(fd);
            if (!RemoveEntry(dir_fd, name))
                return false;
            continue;
        }
        // This object now owns the descriptor, and the destructor closes it.
        owner_fd_ = fd;
        return true;
    }
    return false;
}

int ObjectFile::LockFd(off_t byte) const {
    // Only the owner lock moves to the owner file, and only once one is attached.
    return byte == kOwnerLock && owner_fd_ >= 0 ? owner_fd_ : fd_;
}

ObjectFile::~ObjectFile() {
    // Leaving the list under its mutex before closing means RestoreLostObjects never reaches a
    // closed handle. Closing drops this description's locks, including its presence read lock.
    if (kept_) {
        KeptList& list = Kept();
        std::lock_guard lock(list.mutex);
        (kept_prev_ != nullptr ? kept_prev_->kept_next_ : list.head) = kept_next_;
        if (kept_next_ != nullptr)
            kept_next_->kept_prev_ = kept_prev_;
    }
    close(fd_);
    if (owner_fd_ >= 0)
        close(owner_fd_);
}

void ObjectFile::Keep(std::string file_name, ObjectKind kind, mode_t mode, uid_t owner) {
    if (kind == ObjectKind::Memory)
        return;  // the service makes none, and a block's data lock would not survive a move
    // These fields let PutBackAtName remake the file; the handle is then pushed at the list head.
    file_name_ = std::move(file_name);
    kind_ = kind;
    mode_ = mode;
    ns_owner_ = owner;
    KeptList& list = Kept();
    std::lock_guard lock(list.mutex);
    kept_next_ = list.head;
    if (list.head != nullptr)
        list.head->kept_prev_ = this;
    list.head = this;
    kept_ = true;
}

bool ObjectFile::AtItsName(int dir_fd) const {
    if (!IsAt(fd_, dir_fd, file_name_))
        return false;
    // Both the object file and, when attached, its owner file must still be at their names.
    return owner_fd_ < 0 || IsAt(owner_fd_, dir_fd, file_name_ + std::string(kOwnerFileSuffix));
}

bool ObjectFile::PutBackAtName(int dir_fd, const ObjectFile* made, ErrorCode* error) {
    // locks_ stays held throughout, so no TryLock or Unlock on this handle runs while its
    // descriptors are swapped, and owner_locked_ stays accurate.
    std::lock_guard guard(locks_);
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        UniqueFd opened = OpenOwnersFile(dir_fd, file_name_, mode_, ns_owner_, error);
        if (!opened.ok()) {
            if (*error == kErrorSuccess)
                continue;
            return false;
        }
        ObjectFile fresh(opened.release());
        // Another handle of the same file was already put back, so the file now at the name must
        // be that one, and it is joined as it is, without reinitialising.
        if (made != nullptr) {
            const auto at_name = StatusOfOpen(fresh.fd_);
            const auto theirs = StatusOfOpen(made->fd_);
            if (!at_name || !theirs || !at_name->SameFileAs(*theirs)) {
                *error = kErrorAlreadyExists;
                return false;
            }
        } else {
            if (!fresh.TryLockUnguarded(kPresenceLock, F_WRLCK)) {
                // Someone made the object anew after the removal and holds it.
                *error = kErrorAlreadyExists;
                return false;
            }
            // A file replaced between open and lock means another pass.
            if (!IsAt(fresh.fd_, dir_fd, file_name_))
                continue;
            uint8_t state = 0;
            struct stat st {};
            // ReadByte reads the state through this handle's old, removed file and copies it into
            // the fresh one, so the object keeps being set or owned. The fresh file is cut to the
            // header, with no data area.
            if (!ReadByte(kStateOffset, &state) || fstat(fresh.fd_, &st) != 0 ||
                ((st.st_mode & 07777) != mode_ && fchmod(fresh.fd_, mode_) != 0) ||
                !ZeroContent(fresh.fd_, st.st_size, kDataOffset) ||
                !fresh.WriteByte(kKindOffset, static_cast<uint8_t>(kind_)) ||
                !fresh.WriteByte(kStateOffset, state)) {
                *error = FromErrno(errno);
                return false;
            }
        }
        if (owner_fd_ >= 0 && !fresh.AttachOwnerFile(dir_fd, file_name_, ns_owner_)) {
            *error = kErrorAccessDenied;
            return false;
        }
        // The owner lock is retaken only when this handle held it; the presence write lock becomes
        // a read lock, as in Create.
        if ((owner_locked_ && !fresh.TryLockUnguarded(kOwnerLock, F_WRLCK)) ||
            !fresh.TryLockUnguarded(kPresenceLock, F_RDLCK)) {
            *error = FromErrno(errno);
            return false;
        }
        // The numbers stay: a thread that uses the handle meanwhile reaches one file or the
        // other, whole. The old descriptions close, and their locks with them.
        if (dup3(fresh.fd_, fd_, O_CLOEXEC) < 0 ||
            (owner_fd_ >= 0 && dup3(fresh.owner_fd_, owner_fd_, O_CLOEXEC) < 0)) {
            *error = FromErrno(errno);
            return false;
        }
        *error = kErrorSuccess;
        return true;
    }
    *error = kErrorBusy;
    return false;
}

LostObjects RestoreLostObjects() {
    LostObjects lost;
    KeptList& list = Kept();
    // The list mutex is held for the whole run, so no handle joins or leaves the list meanwhile.
    std::lock_guard lock(list.mutex);
    if (list.head == nullptr)
        return lost;
    ErrorCode error = kErrorSuccess;
    // Without the folder, every kept handle counts as missing; the folder is made only when
    // something needs putting back.
    auto ns = OpenServiceNamespace(false, &error);
    // Handles of one object (same file) are put back together: the first makes the file, the
    // others join it.
    struct Missing {
        ObjectFile* file;
        std::optional<FileStatus> was;
    };
    std::vector<Missing> missing;
    for (ObjectFile* file = list.head; file != nullptr; file = file->kept_next_) {
        if (!ns || !file->AtItsName(ns->dir.get()))
            missing.push_back({file, StatusOfOpen(file->fd_)});
    }
    if (missing.empty())
        return lost;
    if (!ns)
        ns = OpenServiceNamespace(true, &error);
    for (size_t i = 0; i < missing.size(); ++i) {
        const ObjectFile* made = nullptr;
        // Example: handles A and B of one file and C of another: A is remade with made null, B
        // joins the file A made, and C is remade on its own.
        for (size_t j = 0; j < i && made == nullptr; ++j) {
            if (missing[j].file != nullptr && missing[i].was && missing[j].was &&
                missing[i].was->SameFileAs(*missing[j].was))
                made = missing[j].file;
        }
        // A handle whose file status could not be read is never put back and counts as failed.
        if (ns && missing[i].was && missing[i].file->PutBackAtName(ns->dir.get(), made, &error)) {
            ++lost.restored;
        } else {
            missing[i].file = nullptr;  // nobody joins a handle that stayed behind
            ++lost.failed;
            lost.error = error;
        }
    }
    return lost;
}

size_t ObjectFile::DataSize() const {
    struct stat st {};
    // A file no longer than the header has no data.
    if (fstat(fd_, &st) != 0 || st.st_size <= kDataOffset)
        return 0;
    return static_cast<size_t>(st.st_size - kDataOffset);
}

bool ObjectFile::TryLock(off_t byte, short type) const {
    std::lock_guard guard(locks_);
    return TryLockUnguarded(byte, type);
}

bool ObjectFile::TryLockUnguarded(off_t byte, short type) const {
    struct flock lock = ByteLock(byte, type);
    // F_OFD_SETLK never waits; on a conflict it fails with EAGAIN or EACCES, which the callers'
    // wait loops check.
    if (fcntl(LockFd(byte), F_OFD_SETLK, &lock) != 0)
        return false;
    // A read lock on the owner byte also clears owner_locked_, which tracks only the write lock
    // that PutBackAtName must retake.
    if (byte == kOwnerLock)
        owner_locked_ = type == F_WRLCK;
    return true;
}

void ObjectFile::Unlock(off_t byte) const {
    std::lock_guard guard(locks_);
    struct flock lock = ByteLock(byte, F_UNLCK);
    // The result is ignored: there is nothing to do when unlocking fails.
    fcntl(LockFd(byte), F_OFD_SETLK, &lock);
    if (byte == kOwnerLock)
        owner_locked_ = false;
}

bool ObjectFile::LockWithin(off_t byte, short type, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!TryLock(byte, type)) {
        // Errors other than a conflict fail at once; a conflict is polled every millisecond until
        // the limit passes.
        if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ObjectFile::ReadByte(off_t offset, uint8_t* value) const {
    ssize_t n = pread(fd_, value, 1, offset);
    // A byte past the end of the file reads as 0 rather than failing.
    if (n == 0)
        *value = 0;
    return n >= 0;
}

bool ObjectFile::WriteByte(off_t offset, uint8_t value) const {
    return pwrite(fd_, &value, 1, offset) == 1;
}

void ObjectFile::Stir() const {
    // Any write raises the change notice; the byte's value means nothing.
    WriteByte(kWakeOffset, 0);
}

WaitDeadline::WaitDeadline(uint32_t timeout_ms)
    : infinite_(timeout_ms == kInfinite),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}

std::chrono::milliseconds WaitDeadline::Remaining() const {
    if (infinite_)
        return std::chrono::milliseconds::max();
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace platform
