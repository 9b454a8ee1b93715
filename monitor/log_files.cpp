/*
 * Joins the log folder and the file name into one path, then reports whether that path can be
 * built and whether the file opens for reading.
 */
#include "monitor/log_files.h"

#include <fstream>
#include <string>

#include "platform/text.h"

namespace monitor {

LogFileLookup FindLogFile(std::u16string_view folder, std::u16string_view file_name) {
    LogFileLookup lookup;
    if (folder.empty()) {
        lookup.check = LogFileCheck::kNoFolder;
        return lookup;
    }
    std::u16string path(folder);
    if (path.back() != u'/')
        path += u'/';
    path += file_name;
    // The terminator is counted: a 511-character path fits the 512 limit, but a 512-character one
    // returns kMissing with an empty path.
    if (path.size() + 1 > kMaxLogPathChars)
        return lookup;
    lookup.path = platform::Utf16ToUtf8(path);
    std::ifstream file(lookup.path, std::ios::binary);
    if (file.is_open())
        lookup.check = LogFileCheck::kFound;
    return lookup;
}

}  // namespace monitor
