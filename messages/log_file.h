#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The per-class log files: 8-bit (UTF-8) text with CR LF line ends, one entry per message, cut
// to their newest entries when they grow past the caller's limit. Callers hold the logging mutex,
// so that no two writers of any process append to or trim one file at once.
namespace stelltext {

// Paths of log files and probes are kept to what the system's other programs can handle.
inline constexpr size_t kMaxPath = 260;

// Where entries go when the caller's folder cannot be written.
std::filesystem::path FallbackLogFolder();

// "[date time]\n", the text, "\n\n", with every line feed stored as CR LF.
std::string LogEntryBytes(std::u16string_view text, const std::tm& local_time);

// Appends one entry to the class's file in `folder` (or the fallback folder, marking a new file
// there first) and trims the file to `max_log_size_kb` (0: no limit).
void WriteLogEntry(uint32_t message_class, std::u16string_view text, std::u16string_view folder,
                   uint32_t max_log_size_kb);

// Where the kept tail of a file of `size` bytes is searched from: the offset moves up by half the
// remaining part until what remains fits `limit` (both > 0, size > limit).
uint64_t TrimSearchOffset(uint64_t size, uint64_t limit);

// Cuts the file `name` in the folder open as `dir_fd` to its entries from the first one that
// starts at or after the search offset, when it is larger than `limit` bytes (0: never). A file
// with no entry start in that part is deleted; a file whose tail cannot be written elsewhere
// first is left as it is.
void TrimLogFile(int dir_fd, const std::string& name, uint64_t limit);

// True when a new file can be made in `folder`. Only a file of its own, made with a new name,
// is created and deleted.
bool DirectoryAcceptsFiles(std::u16string_view folder);

}  // namespace stelltext
