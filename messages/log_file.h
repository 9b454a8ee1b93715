#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The per-class log files: 8-bit (UTF-8) text with CR LF line ends, one entry per message, cut
// to their newest entries when they grow past the caller's limit.
//
// Each file is its own logging lock: a writer appends and trims while it holds a write lock on
// the open file, so no two writers of any process append to or trim one file at once. Only the
// file's owner writes it (root writes a user's folder as that user) and the file is private to
// them, so only its owner can hold its lock: a user can delay or stop only his own logging.
namespace stelltext {

// Paths of log files and probes are kept to what the system's other programs can handle.
inline constexpr size_t kMaxPath = 260;
// Losing an entry is preferred to making a validation wait on logging.
inline constexpr std::chrono::milliseconds kLogLockWait{10};

// Where a writer's entries go when the caller's folder cannot be written: a folder that only
// the writer can read (root's below <root>/var/log, a user's in their own profile folder).
std::optional<std::filesystem::path> FallbackLogFolder(uid_t writer);

// "[date time]\n", the text, "\n\n", with every line feed stored as CR LF.
std::string LogEntryBytes(std::u16string_view text, const std::tm& local_time);

enum class LogWrite {
    kWritten,
    kNotWritten,  // no log file could be opened: the entry is lost
    kBusy,        // another writer kept the file locked past kLogLockWait: nothing written
    kFailed,      // the file took no more (a full disk, say): the entry is lost, the file whole
};

// Appends one entry to the class's file in `folder` (or the fallback folder, marking a new file
// there first) and trims the file to `max_log_size_kb` (0: no limit), holding the file's lock;
// then runs `under_lock`, still holding it. A file is opened without blocking and written only
// when it is a plain file of the writer's own. An entry is written whole or not at all: what a
// failed write left of it is cut off again. *error_text, when given, says why it failed.
LogWrite WriteLogEntry(uint32_t message_class, std::u16string_view text, std::u16string_view folder,
                       uint32_t max_log_size_kb, const std::function<void()>& under_lock = {},
                       std::string* error_text = nullptr);

// Where the kept tail of a file of `size` bytes is searched from: the offset moves up by half the
// remaining part until what remains fits `limit` (both > 0, size > limit).
uint64_t TrimSearchOffset(uint64_t size, uint64_t limit);

// Cuts the file `name` in the folder open as `dir_fd` to its entries from the first one that
// starts at or after the search offset, when it is larger than `limit` bytes (0: never). A file
// with no entry start in that part is deleted, and so is one whose tail cannot be written
// elsewhere first (a full disk): a log never outgrows its limit.
void TrimLogFile(int dir_fd, const std::string& name, uint64_t limit);

// True when a new file can be made in `folder`. Only a file of its own, made with a new name,
// is created and deleted.
bool DirectoryAcceptsFiles(std::u16string_view folder);

}  // namespace stelltext
