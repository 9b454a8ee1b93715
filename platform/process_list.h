#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    uid_t uid = 0;
    std::string image;  // the program's file name, without folder
};

// A snapshot of the running processes from /proc; processes that end meanwhile are left out.
std::vector<ProcessEntry> ListProcesses();

}  // namespace platform
