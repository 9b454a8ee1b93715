#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

// Files opened by name inside a folder that is already open. A folder may belong to someone who
// can put anything at a name at any time: a symbolic link there is never followed, and opening
// never blocks on a pipe or a device planted in a file's place.
namespace platform {

// `access` is O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND or O_TRUNC if wanted. An invalid
// descriptor with errno set when it cannot be opened.
UniqueFd OpenFileAt(int dir_fd, const std::string& name, int access);
// Creates the file only when nothing has that name yet (errno EEXIST otherwise, a link at the
// name included), with exactly `mode` whatever the umask.
UniqueFd CreateNewFileAt(int dir_fd, const std::string& name, int access, mode_t mode);

}  // namespace platform
