#include "platform/process_list.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {
namespace {

// /proc/<pid>/status holds "Name:", "PPid:" and "Uid:" lines; the name is cut to 15 bytes, so
// argv[0] from cmdline is preferred when it is readable.
bool ReadEntry(pid_t pid, ProcessEntry& entry) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    if (!status)
        return false;
    std::string line;
    entry.pid = pid;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Name:") {
            std::getline(fields >> std::ws, entry.image);
        } else if (key == "PPid:") {
            fields >> entry.parent;
        } else if (key == "Uid:") {
            uid_t real = 0;
            fields >> real;
            entry.uid = real;
        }
    }
    std::ifstream cmdline(base + "/cmdline", std::ios::binary);
    std::string argv0;
    if (std::getline(cmdline, argv0, '\0') && !argv0.empty()) {
        const size_t slash = argv0.rfind('/');
        std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
        // The kernel's name is a prefix of the real one: only then is argv[0] trusted.
        if (!name.empty() && name.compare(0, entry.image.size(), entry.image) == 0) {
            entry.image = name;
        }
    }
    return true;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
    if (!dir)
        return out;
    while (dirent* d = readdir(dir.get())) {
        if (!std::isdigit(static_cast<unsigned char>(d->d_name[0])))
            continue;
        ProcessEntry entry;
        if (ReadEntry(static_cast<pid_t>(std::stol(d->d_name)), entry))
            out.push_back(entry);
    }
    return out;
}

}  // namespace platform
