#include "messages/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>

#include "messages/class_log.h"
#include "messages/message_text.h"
#include "platform/files/file_lock.h"
#include "platform/files/file_replacement.h"
#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/files/full_io.h"
#include "platform/files/open_at.h"
#include "platform/files/remove_file.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/win_error.h"

// Log folders are often the users' own, while the writer may be the service running as root: no
// symbolic link at a file's name is followed, nothing is opened in a way that can block (a pipe
// planted at a log's name), hard-linked files are not written, and files in a folder that
// belongs to someone else are made as that folder's owner.
namespace stelltext {
namespace {

constexpr uint64_t kBytesPerKb = 1024;
constexpr size_t kCopyChunk = 64 * 1024;
constexpr int kProbeAttempts = 16;
constexpr unsigned kProbeNumbers = 100000;  // "WT" and five digits
constexpr mode_t kLogFileMode = 0600;
constexpr mode_t kFallbackFolderMode = 0700;

using Fd = platform::UniqueFd;

// A regular file of the writer's own with no second name: a hard link or a file that someone
// else planted at a log's name (in a folder open to everyone) must not receive the entries.
bool IsOwnPlainFile(int fd) {
    const auto status = platform::StatusOfOpen(fd);
    return status && status->IsRegular() && status->links == 1 &&
           status->owner == platform::ThreadEffectiveUid();
}

std::u16string TwoDigits(int value) {
    std::u16string text;
    text += static_cast<char16_t>(u'0' + value / 10 % 10);
    text += static_cast<char16_t>(u'0' + value % 10);
    return text;
}

std::u16string Decimal(int value) {
    return platform::ToU16(std::to_string(value));
}

// The short date and time of the US English locale: "12/14/2026" and "3:01:57 PM".
std::u16string ShortDate(const std::tm& t) {
    return Decimal(t.tm_mon + 1) + u"/" + Decimal(t.tm_mday) + u"/" + Decimal(t.tm_year + 1900);
}

std::u16string ShortTime(const std::tm& t) {
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    return Decimal(hour12) + u":" + TwoDigits(t.tm_min) + u":" + TwoDigits(t.tm_sec) +
           (t.tm_hour < 12 ? u" AM" : u" PM");
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// A class's log file, open for appending and locked by this writer.
struct LockedLog {
    Fd file;
    bool created = false;  // made by this open
};

// Opens (making it when missing) and locks the log; none when it is no plain file of the writer's
// own, with *busy set when other writers kept it locked (or kept replacing it) past the wait.
std::optional<LockedLog> OpenLocked(int dir_fd, const std::string& name, bool* busy) {
    const auto until = std::chrono::steady_clock::now() + kLogLockWait;
    // Another writer's trim may replace or delete the file at any moment until this one holds
    // it: that counts as the file being busy, not as a file that cannot be written.
    auto busy_or_again = [&] {
        *busy = std::chrono::steady_clock::now() >= until;
        return !*busy;
    };
    for (;;) {
        LockedLog log;
        log.file = platform::CreateNewFileAt(dir_fd, name, O_RDWR | O_APPEND, kLogFileMode);
        log.created = log.file.ok();
        if (!log.file.ok() && errno == EEXIST) {
            log.file = platform::OpenFileAt(dir_fd, name, O_RDWR | O_APPEND);
            if (!log.file.ok() && errno == ENOENT && busy_or_again())
                continue;
        }
        if (!log.file.ok())
            return std::nullopt;
        if (!platform::LockWholeFile(log.file.get(), until)) {
            *busy = true;
            return std::nullopt;
        }
        if (!platform::IsAt(log.file.get(), dir_fd, name)) {
            if (busy_or_again())
                continue;
            return std::nullopt;
        }
        // Only once it is known to be the file at the name: a replaced one has no name left.
        if (!IsOwnPlainFile(log.file.get()))
            return std::nullopt;
        // Written before files were kept private.
        platform::SetFileMode(log.file.get(), kLogFileMode);
        return log;
    }
}

// Offset of the first "[" that follows a line feed read at or after `from`.
std::optional<uint64_t> FindEntryStart(int fd, uint64_t from, uint64_t size) {
    std::string buffer(kCopyChunk, '\0');
    bool after_line_feed = false;
    for (uint64_t pos = from; pos < size;) {
        const ssize_t n = platform::ReadSomeAt(fd, buffer.data(),
                                               std::min<uint64_t>(kCopyChunk, size - pos), pos);
        if (n <= 0)
            return std::nullopt;
        for (ssize_t i = 0; i < n; ++i) {
            if (after_line_feed && buffer[static_cast<size_t>(i)] == '[')
                return pos + static_cast<uint64_t>(i);
            after_line_feed = buffer[static_cast<size_t>(i)] == '\n';
        }
        pos += static_cast<uint64_t>(n);
    }
    return std::nullopt;
}

bool CopyRange(int from_fd, uint64_t begin, uint64_t end, platform::FileReplacement& to) {
    std::string buffer(kCopyChunk, '\0');
    for (uint64_t pos = begin; pos < end;) {
        const ssize_t n = platform::ReadSomeAt(from_fd, buffer.data(),
                                               std::min<uint64_t>(kCopyChunk, end - pos), pos);
        if (n <= 0 || !to.Write(std::string_view(buffer.data(), static_cast<size_t>(n))))
            return false;
        pos += static_cast<uint64_t>(n);
    }
    return true;
}

// Trims as TrimLogFile does; a file that takes the log's place is locked before it does, and
// returned so that the caller holds it: no other writer gets in before the caller is done.
Fd TrimAndKeepLocked(int dir_fd, const std::string& name, uint64_t limit) {
    if (limit == 0)
        return Fd();
    const Fd log = platform::OpenFileAt(dir_fd, name, O_RDONLY);
    const auto status = log.ok() ? platform::StatusOfOpen(log.get()) : std::nullopt;
    if (!status || !status->IsRegular())
        return Fd();
    const uint64_t size = status->size;
    if (size <= limit)
        return Fd();
    const auto start = FindEntryStart(log.get(), TrimSearchOffset(size, limit), size);
    if (!start) {
        platform::RemoveFileAt(dir_fd, name);
        return Fd();
    }
    // The tail is written in full under another name first and then takes the log's place, so
    // that readers and a crash see either the old file or the new one.
    platform::FileReplacement tail(dir_fd, name, name + ".tmp", kLogFileMode);
    if (!tail.IsOpen() || !platform::LockWholeFile(tail.fd(), std::chrono::steady_clock::now()) ||
        !CopyRange(log.get(), *start, size, tail) || tail.Commit() != platform::kErrorSuccess) {
        platform::RemoveFileAt(dir_fd, name);
        return Fd();
    }
    return tail.TakeFile();
}

}  // namespace

std::optional<std::filesystem::path> FallbackLogFolder(uid_t writer) {
    if (writer == platform::kSystemUid)
        return platform::UnderRoot("/var/log/stellwick");
    auto home = platform::ProfileFolder(writer);
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share" / "Tallowmere" / "Stellwick" / "Logs";
}

std::string LogEntryBytes(std::u16string_view text, const std::tm& local_time) {
    std::u16string entry = u"[" + ShortDate(local_time) + u" " + ShortTime(local_time) + u"]\n";
    entry += text;
    entry += u"\n\n";
    const std::string utf8 = platform::Utf16ToUtf8(entry);
    std::string bytes;
    bytes.reserve(utf8.size() + utf8.size() / 8);
    for (const char c : utf8) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return bytes;
}

uint64_t TrimSearchOffset(uint64_t size, uint64_t limit) {
    uint64_t offset = 0;
    uint64_t remainder = size;
    do {
        offset += remainder / 2;
        remainder = size - offset;
    } while (remainder > limit);
    return offset;
}

void TrimLogFile(int dir_fd, const std::string& name, uint64_t limit) {
    TrimAndKeepLocked(dir_fd, name, limit);
}

LogWrite WriteLogEntry(uint32_t message_class, std::u16string_view text, std::u16string_view folder,
                       uint32_t max_log_size_kb, const std::function<void()>& under_lock,
                       std::string* error_text) {
    const std::u16string_view file_name = LogFileName(message_class);
    const bool fallback = folder.empty() || folder.size() + 1 + file_name.size() > kMaxPath ||
                          !DirectoryAcceptsFiles(folder);
    Fd dir_fd;
    if (fallback) {
        // The writer's own folder: entries of one user never land where another can read them.
        const uid_t writer = platform::ThreadEffectiveUid();
        const auto folder_path = FallbackLogFolder(writer);
        if (folder_path)
            dir_fd = platform::OpenFoldersBelow(folder_path->root_path(),
                                                folder_path->relative_path(), kFallbackFolderMode);
    } else {
        dir_fd = platform::OpenFolder(platform::Utf16ToUtf8(folder));
    }
    auto not_written = [&] {
        if (error_text != nullptr)
            *error_text = platform::ErrorText(platform::FromErrno(errno));
        return LogWrite::kNotWritten;
    };
    const auto dir_status = dir_fd.ok() ? platform::StatusOfOpen(dir_fd.get()) : std::nullopt;
    if (!dir_status)
        return not_written();

    // Root writing into a user's folder makes the files as that user, who can then read, trim
    // and delete them, and who gains nothing that they could not do themselves.
    std::optional<platform::Impersonation> as_owner;
    if (platform::ThreadEffectiveUid() == 0 && dir_status->owner != 0) {
        const auto account = platform::AccountByUid(dir_status->owner);
        as_owner.emplace(dir_status->owner, account ? account->gid : dir_status->group);
        if (!as_owner->ok())
            return LogWrite::kNotWritten;
    }

    const std::string name = platform::Utf16ToUtf8(file_name);
    const uint64_t limit = static_cast<uint64_t>(max_log_size_kb) * kBytesPerKb;
    bool busy = false;
    auto log = OpenLocked(dir_fd.get(), name, &busy);
    if (!log)
        return busy ? LogWrite::kBusy : not_written();
    std::string entries;
    if (fallback && log->created)
        entries = LogEntryBytes(FormatMessageText(msg::kFallbackFolderNote, {}), LocalNow());
    entries += LogEntryBytes(text, LocalNow());
    const auto before = platform::StatusOfOpen(log->file.get());
    Fd replacement;
    const bool written = before && platform::WriteAll(log->file.get(), entries);
    if (written) {
        replacement = TrimAndKeepLocked(dir_fd.get(), name, limit);
    } else {
        const int write_error = errno;
        // Nobody else appends while the lock is held: the file ends where this write began.
        if (before && ftruncate(log->file.get(), static_cast<off_t>(before->size)) != 0)
            platform::RemoveFileAt(dir_fd.get(), name);
        if (error_text != nullptr)
            *error_text =
                platform::ErrorText(platform::FromErrno(write_error == 0 ? ENOSPC : write_error));
    }
    as_owner.reset();
    if (under_lock)
        under_lock();
    return written ? LogWrite::kWritten : LogWrite::kFailed;
}

bool DirectoryAcceptsFiles(std::u16string_view folder) {
    constexpr std::string_view kProbeShape = "/WT00000.TXT";
    if (folder.empty() || folder.size() + kProbeShape.size() > kMaxPath)
        return false;
    const Fd dir_fd = platform::OpenFolder(platform::Utf16ToUtf8(folder));
    if (!dir_fd.ok())
        return false;
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(0, kProbeNumbers - 1);
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        const std::string number = std::to_string(pick(random));
        std::string name = "WT";
        name.append(5 - number.size(), '0').append(number).append(".TXT");
        // Created new under a name nobody had: whatever was in the folder stays untouched.
        Fd probe = platform::CreateNewFileAt(dir_fd.get(), name, O_WRONLY, 0600);
        if (probe.ok()) {
            probe.Close();
            platform::RemoveFileAt(dir_fd.get(), name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

}  // namespace stelltext
