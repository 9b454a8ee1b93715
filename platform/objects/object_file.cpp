#include "platform/objects/object_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr std::u16string_view kLocalPrefix = u"Local\\";
// Windows limits object names to MAX_PATH characters.
constexpr size_t kMaxNameChars = 260;
constexpr size_t kMaxFileNameBytes = 255;
// A file that keeps being replaced under us is given up after this many tries.
constexpr int kMaxOpenAttempts = 8;

constexpr mode_t kEveryoneMode = 0666;
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kFolderMode = 01777;

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The folder is made on first use; an existing one must be a real folder of root or of the
// caller, and sticky when others may write it, so nobody can remove another user's objects.
bool EnsureObjectFolder(const std::filesystem::path& folder, ErrorCode* error) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *error = FromErrno(errno);
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (mkdir(folder.c_str(), kFolderMode) == 0) {
            chmod(folder.c_str(), kFolderMode);  // past the umask
        } else if (errno != EEXIST) {
            *error = FromErrno(errno);
            return false;
        }
        if (lstat(folder.c_str(), &st) != 0) {
            *error = FromErrno(errno);
            return false;
        }
    }
    const bool owner_trusted = st.st_uid == 0 || st.st_uid == ThreadEffectiveUid();
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISDIR(st.st_mode) || !owner_trusted || (others_write && !(st.st_mode & S_ISVTX))) {
        *error = kErrorAccessDenied;
        return false;
    }
    return true;
}

bool SameInode(int fd, const std::filesystem::path& path) {
    struct stat by_fd {};
    struct stat by_path {};
    return fstat(fd, &by_fd) == 0 && lstat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

mode_t ScopeMode(ObjectScope scope) {
    return scope == ObjectScope::Everyone ? kEveryoneMode : kPrivateMode;
}

// The uid that must own a file of this scope; nullopt when any owner will do.
std::optional<uid_t> ScopeOwner(ObjectScope scope, uid_t user) {
    switch (scope) {
        case ObjectScope::Everyone:
            return std::nullopt;
        case ObjectScope::User:
            return user;
        case ObjectScope::Service:
            return kSystemUid;
    }
    return kSystemUid;
}

bool FitsScope(const struct stat& st, ObjectScope scope, uid_t user) {
    auto owner = ScopeOwner(scope, user);
    return (st.st_mode & 07777) == ScopeMode(scope) && (!owner || st.st_uid == *owner);
}

// The creator of a new object gives its file the owner and mode of the scope.
bool MakeFitScope(int fd, ObjectScope scope, uid_t user, ErrorCode* error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = FromErrno(errno);
        return false;
    }
    auto owner = ScopeOwner(scope, user);
    if (owner && st.st_uid != *owner && fchown(fd, *owner, static_cast<gid_t>(-1)) != 0) {
        *error = kErrorAccessDenied;
        return false;
    }
    if ((st.st_mode & 07777) != ScopeMode(scope) && fchmod(fd, ScopeMode(scope)) != 0) {
        *error = kErrorAccessDenied;
        return false;
    }
    return true;
}

bool IsPlainFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

struct flock ByteLock(off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

}  // namespace

std::filesystem::path ObjectFolder() {
    return RuntimeDir() / "objects";
}

bool PrepareObjectFolder(ErrorCode* error) {
    return EnsureObjectFolder(ObjectFolder(), error);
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
    if (!global) {
        file = "@" + std::to_string(AuditSessionId(getpid()).value_or(0)) + "@";
    }
    const std::string utf8 = Utf16ToUtf8(name);
    if (utf8 == "." || utf8 == "..") {
        file += utf8 == "." ? "%2E" : "%2E%2E";
    } else {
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
    const auto folder = ObjectFolder();
    if (!EnsureObjectFolder(folder, error))
        return nullptr;
    const auto path = folder / *file_name;
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      ScopeMode(scope));
        if (fd < 0) {
            *error = FromErrno(errno);
            return nullptr;
        }
        std::unique_ptr<ObjectFile> file(new ObjectFile(fd));
        if (!IsPlainFile(fd)) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
        if (file->TryLock(kPresenceLock, F_WRLCK)) {
            // No live holder: the object is born now, whatever an earlier life left behind.
            if (!SameInode(fd, path))
                continue;
            if (!MakeFitScope(fd, scope, user, error))
                return nullptr;
            if (ftruncate(fd, 0) != 0 ||
                ftruncate(fd, kDataOffset + static_cast<off_t>(data_size)) != 0 ||
                !file->WriteByte(kKindOffset, static_cast<uint8_t>(kind)) ||
                !file->WriteByte(kStateOffset, initial_state) ||
                (own && !file->TryLock(kOwnerLock, F_WRLCK)) ||
                !file->TryLock(kPresenceLock, F_RDLCK)) {
                *error = FromErrno(errno);
                return nullptr;
            }
            *created = true;
            *error = kErrorSuccess;
            return file;
        }
        if (!file->LockWithin(kPresenceLock, F_RDLCK, kSettleLimit)) {
            *error = kErrorBusy;
            return nullptr;
        }
        if (!SameInode(fd, path))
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
        // Someone else's object under a name we expected to be ours (or shared) is not used.
        if (!FitsScope(st, scope, user)) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
        *created = false;
        *error = kErrorAlreadyExists;
        return file;
    }
    *error = kErrorBusy;
    return nullptr;
}

std::unique_ptr<ObjectFile> ObjectFile::Open(std::u16string_view name, ObjectKind kind,
                                             ErrorCode* error) {
    auto file_name = ObjectFileName(name, error);
    if (!file_name)
        return nullptr;
    const auto path = ObjectFolder() / *file_name;
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            *error = errno == ENOTDIR ? kErrorFileNotFound : FromErrno(errno);
            return nullptr;
        }
        std::unique_ptr<ObjectFile> file(new ObjectFile(fd));
        if (!IsPlainFile(fd)) {
            *error = kErrorAccessDenied;
            return nullptr;
        }
        struct flock probe = ByteLock(kPresenceLock, F_WRLCK);
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
            *error = FromErrno(errno);
            return nullptr;
        }
        if (probe.l_type == F_UNLCK) {
            *error = kErrorFileNotFound;  // only a file that no live process holds
            return nullptr;
        }
        if (!file->LockWithin(kPresenceLock, F_RDLCK, kSettleLimit)) {
            *error = kErrorBusy;
            return nullptr;
        }
        if (!SameInode(fd, path))
            continue;
        uint8_t stored_kind = 0;
        if (!file->ReadByte(kKindOffset, &stored_kind)) {
            *error = FromErrno(errno);
            return nullptr;
        }
        if (stored_kind != static_cast<uint8_t>(kind)) {
            *error = kErrorInvalidHandle;
            return nullptr;
        }
        *error = kErrorSuccess;
        return file;
    }
    *error = kErrorBusy;
    return nullptr;
}

ObjectFile::~ObjectFile() {
    close(fd_);
}

size_t ObjectFile::DataSize() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0 || st.st_size <= kDataOffset)
        return 0;
    return static_cast<size_t>(st.st_size - kDataOffset);
}

bool ObjectFile::TryLock(off_t byte, short type) const {
    struct flock lock = ByteLock(byte, type);
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

void ObjectFile::Unlock(off_t byte) const {
    struct flock lock = ByteLock(byte, F_UNLCK);
    fcntl(fd_, F_OFD_SETLK, &lock);
}

bool ObjectFile::LockWithin(off_t byte, short type, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!TryLock(byte, type)) {
        if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ObjectFile::ReadByte(off_t offset, uint8_t* value) const {
    ssize_t n = pread(fd_, value, 1, offset);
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
