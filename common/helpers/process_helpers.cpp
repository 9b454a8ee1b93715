#include "common/helpers/process_helpers.h"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

#include "platform/process_list.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"

namespace common {
namespace {

std::optional<std::filesystem::path> ExecutableOf(pid_t pid) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) {
        return std::nullopt;
    }
    return exe;
}

bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
    return platform::EqualsIgnoreCase(platform::Utf8ToUtf16(a.string()),
                                      platform::Utf8ToUtf16(b.string()));
}

}  // namespace

bool FileNameMatches(std::string_view path, std::string_view name) {
    const size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return platform::EqualsIgnoreCase(platform::Utf8ToUtf16(file), platform::Utf8ToUtf16(name));
}

pid_t FindProcessByPath(const std::filesystem::path& folder, std::string_view image_name) {
    std::error_code error;
    std::filesystem::path wanted = folder / image_name;
    // The kernel reports executables with every link resolved.
    if (auto resolved = std::filesystem::weakly_canonical(wanted, error); !error) {
        wanted = resolved;
    }
    const pid_t self = getpid();
    for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
        if (entry.pid == self) {
            continue;
        }
        // An executable replaced or removed since the start reads "<path> (deleted)" and so
        // never matches.
        auto exe = ExecutableOf(entry.pid);
        if (exe && FileNameMatches(exe->string(), image_name) &&
            SamePathIgnoringCase(*exe, wanted)) {
            return entry.pid;
        }
    }
    return 0;
}

void TerminateProcessesByPath(const std::filesystem::path& image) {
    std::filesystem::path full = image;
    if (image.is_relative()) {
        auto install = platform::InstallPath();
        if (!install) {
            return;
        }
        full = *install / image;
    }
    const std::filesystem::path folder = full.parent_path();
    const std::string name = full.filename().string();
    while (const pid_t pid = FindProcessByPath(folder, name)) {
        if (kill(pid, SIGKILL) != 0) {
            return;
        }
    }
}

}  // namespace common
