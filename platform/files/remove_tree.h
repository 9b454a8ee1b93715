#pragma once

#include <string>

#include "platform/win_error.h"

namespace platform {

// Folders nested deeper than this are left in place (and reported): each level holds a
// descriptor.
inline constexpr int kMaxRemoveDepth = 64;

// Deletes `name` in the folder open as `dir_fd` and, for a folder, everything in it. A symbolic
// link is deleted itself, never what it points at, wherever it is in the tree. A missing name is
// success; otherwise the first failure, with the rest removed as far as it could be.
ErrorCode RemoveTreeAt(int dir_fd, const std::string& name);
// Removes an empty folder; kErrorDirNotEmpty when it holds something.
ErrorCode RemoveEmptyFolderAt(int dir_fd, const std::string& name);

}  // namespace platform
