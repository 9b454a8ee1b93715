#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads and writes that carry on where a signal or a short transfer stopped them.
namespace platform {

// Writes every byte; false on an error or when the file takes no more.
bool WriteAll(int fd, std::string_view bytes);
// One read, repeated while a signal interrupts it: the count read, 0 at the end, -1 with errno.
ssize_t ReadSome(int fd, void* buffer, size_t size);
// The same at `offset`, leaving the file position alone.
ssize_t ReadSomeAt(int fd, void* buffer, size_t size, uint64_t offset);

}  // namespace platform
