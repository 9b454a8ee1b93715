/*
 * Finds and kills processes by the executable they run, judged from each process's /proc/<pid>/exe
 * link. FindProcessByPath scans the process list for a match other than the caller.
 * TerminateProcessByPath opens a handle to the pid, checks the image again while holding it, then
 * sends SIGKILL and waits up to kExitWait. TerminateProcessesByPath repeats the scan and the kill
 * until no match is left. A match needs both the file name and the whole resolved path to agree,
 * ignoring case.
 */
#include "common/helpers/process_helpers.h"

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process_handle.h"
#include "platform/process_list.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"

namespace common {
namespace {

std::optional<std::filesystem::path> ExecutableOf(pid_t pid) {
    std::error_code error;
    // With an error_code, read_symlink reports failure instead of throwing; a pid that has ended
    // or a link that cannot be read gives nullopt.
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

// folder/image_name as the kernel reports executables: with every link resolved.
std::filesystem::path ResolvedImage(const std::filesystem::path& folder,
                                    std::string_view image_name) {
    std::error_code error;
    std::filesystem::path wanted = folder / image_name;
    // weakly_canonical resolves the part of the path that exists, so a folder reached through a
    // link compares as the target the kernel reports. On error the joined path is kept as it
    // stands.
    if (auto resolved = std::filesystem::weakly_canonical(wanted, error); !error) {
        wanted = resolved;
    }
    return wanted;
}

// An executable replaced or removed since the start reads "<path> (deleted)" and so never
// matches.
bool RunsImage(pid_t pid, const std::filesystem::path& wanted, std::string_view image_name) {
    auto exe = ExecutableOf(pid);
    // The cheap file-name test runs first; the whole path is converted and compared only when the
    // last component already matches.
    return exe && FileNameMatches(exe->string(), image_name) && SamePathIgnoringCase(*exe, wanted);
}

// How long a killed process may take to end before the search goes on.
constexpr std::chrono::milliseconds kExitWait{5000};

}  // namespace

bool FileNameMatches(std::string_view path, std::string_view name) {
    // Splits at the last '/'; a path without one is compared whole, and a path ending in '/'
    // leaves an empty file that matches only an empty name.
    const size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return platform::EqualsIgnoreCase(platform::Utf8ToUtf16(file), platform::Utf8ToUtf16(name));
}

pid_t FindProcessByPath(const std::filesystem::path& folder, std::string_view image_name) {
    const std::filesystem::path wanted = ResolvedImage(folder, image_name);
    // The caller is skipped, so it is never returned even when it runs the same image.
    const pid_t self = platform::CurrentProcessId();
    for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
        if (entry.pid != self && RunsImage(entry.pid, wanted, image_name)) {
            return entry.pid;
        }
    }
    // 0 means none found; it also ends the while loop in TerminateProcessesByPath.
    return 0;
}

TerminateResult TerminateProcessByPath(pid_t pid, const std::filesystem::path& folder,
                                       std::string_view image_name) {
    platform::ProcessHandle process;
    // Any Open failure, such as a pid that has ended, is reported as kNotThatProgram, so the
    // caller's loop scans again instead of failing.
    if (pid == platform::CurrentProcessId() ||
        platform::ProcessHandle::Open(pid, process) != platform::kErrorSuccess) {
        return TerminateResult::kNotThatProgram;
    }
    // Checked after the pidfd is held: from here on the signal can reach only this process.
    if (!RunsImage(pid, ResolvedImage(folder, image_name), image_name)) {
        return TerminateResult::kNotThatProgram;
    }
    // A failed signal, or no exit seen within kExitWait, is kFailed, which makes
    // TerminateProcessesByPath stop and return false.
    if (process.Signal(SIGKILL) != platform::kErrorSuccess || !process.WaitForExit(kExitWait)) {
        return TerminateResult::kFailed;
    }
    return TerminateResult::kTerminated;
}

bool TerminateProcessesByPath(const std::filesystem::path& image) {
    std::filesystem::path full = image;
    // A relative image such as "bin/svc" with install path "/opt/app" becomes "/opt/app/bin/svc";
    // without an install path the call returns true and kills nothing.
    if (image.is_relative()) {
        auto install = platform::InstallPath();
        if (!install) {
            return true;
        }
        full = *install / image;
    }
    const std::filesystem::path folder = full.parent_path();
    const std::string name = full.filename().string();
    // kNotThatProgram does not stop the loop: the next scan finds the next match, or 0, which ends
    // it.
    while (const pid_t pid = FindProcessByPath(folder, name)) {
        if (TerminateProcessByPath(pid, folder, name) == TerminateResult::kFailed) {
            return false;
        }
    }
    return true;
}

}  // namespace common
