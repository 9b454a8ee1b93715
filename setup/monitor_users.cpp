/*
 * Records, before an upgrade, which users run the installed tray monitor and on which session bus,
 * then afterwards asks each of them through the desktop notification service to start it again.
 * NoteMonitorUsers reads the live process list and each monitor's environment, so it has to run
 * while those monitors still run, and writes one "uid<TAB>bus" line per monitor process to a 0600
 * file in the runtime folder. TellMonitorUsers reads that file back, keeps one bus per user,
 * removes the file and runs gdbus as each user with a minimal environment. Every outcome is
 * reported as a note, never as a failure.
 */
#include "setup/monitor_users.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/remove_file.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/process_list.h"
#include "platform/registry/install_path.h"
#include "platform/services/unit_file.h"
#include "setup/report.h"

namespace setup {
namespace {

using platform::ErrorCode;
using namespace std::chrono_literals;

constexpr const char* kMonitorImage = "monitor";
// The trailing "=" makes the prefix test match the whole variable name, and its length is where
// the value starts.
constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS=";
constexpr const char* kGdbus = "/usr/bin/gdbus";
// How long one user's notification may take before it is given up.
constexpr auto kTellLimit = 10s;
// RunAs polls the child at this interval until kTellLimit passes.
constexpr auto kTellPause = 50ms;
// Larger environments than this are not read.
constexpr size_t kMaxEnvironment = 1024 * 1024;
constexpr const char* kSummary = "Stellwick was upgraded";

// Reads in 4096-byte chunks and gives up once the text exceeds the limit, returning empty then as
// for an unreadable file; with a 1 MiB limit a text of exactly 1 MiB is kept, one byte more yields
// empty.
std::string ReadAll(const std::filesystem::path& file, size_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    char chunk[4096];
    while (text.size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<size_t>(in.gcount()));
    return text.size() > limit ? std::string() : text;
}

// The session bus that a process was started with, from its NUL-separated environment.
std::string SessionBusOf(pid_t pid) {
    // Empty when the environment cannot be read or the process is gone; an empty bus later makes
    // Notify skip that user.
    const std::string environment =
        ReadAll("/proc/" + std::to_string(pid) + "/environ", kMaxEnvironment);
    std::istringstream entries(environment);
    std::string entry;
    while (std::getline(entries, entry, '\0')) {
        // The first entry with the prefix wins.
        if (entry.starts_with(kBusVariable))
            return entry.substr(std::string_view(kBusVariable).size());
    }
    return {};
}

// Runs argv as the account, with only the given environment, and waits a while for it; true
// when it ended with status 0. The runner has one thread, so the child may change all its ids.
bool RunAs(const platform::Account& account, const std::vector<std::string>& argv,
           const std::vector<std::string>& environment) {
    std::vector<gid_t> groups = platform::GroupsOf(account, account.gid);
    // The pointer arrays point into the caller's strings, which outlive the execve in the child.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (const auto& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child's standard streams go to /dev/null so gdbus output does not mix with the
        // installer's report.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        // Groups and group ids are set before the user id, since after setresuid drops root they
        // could no longer be changed; exit 126 and 127 both count as failure, as only status 0 is
        // success.
        if (setgroups(groups.size(), groups.data()) != 0 ||
            setresgid(account.gid, account.gid, account.gid) != 0 ||
            setresuid(account.uid, account.uid, account.uid) != 0 ||
            chdir(account.home.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + kTellLimit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kTellPause);
    // On timeout the child is killed and then reaped so that it does not stay behind as a zombie.
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Notify(const platform::Account& account, const std::string& bus,
            const std::filesystem::path& monitor) {
    // Without a noted bus or an executable gdbus nothing is forked.
    if (bus.empty() || access(kGdbus, X_OK) != 0)
        return false;
    const std::string body =
        "Its tray monitor was closed to replace its files. Start it again "
        "with " +
        monitor.string() + ", or log out and in.";
    // Arguments to Notify in the notification service's order: application name, replaces-id 0, no
    // icon, summary, body, no actions, no hints, and expiry -1 for the server's default.
    return RunAs(
        account,
        {kGdbus, "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.Notifications",
         "--object-path", "/org/freedesktop/Notifications", "--method",
         "org.freedesktop.Notifications.Notify", "Stellwick", "0", "", kSummary, body, "[]", "{}",
         "-1"},
        {std::string(kBusVariable) + bus, "HOME=" + account.home.string(), "PATH=/usr/bin:/bin"});
}

}  // namespace

std::filesystem::path MonitorUsersFile() {
    return platform::RuntimeDir() / "monitor-users";
}

ErrorCode NoteMonitorUsers() {
    const auto install = platform::InstallPath();
    if (!install)
        return platform::kErrorSuccess;  // nothing installed: no monitor of ours runs
    const std::filesystem::path monitor = *install / kMonitorImage;
    std::string note;
    for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
        std::error_code ec;
        // Only processes whose executable link resolves to the installed monitor count; a failed
        // read_symlink yields an empty path, which never matches.
        if (entry.image != kMonitorImage ||
            std::filesystem::read_symlink("/proc/" + std::to_string(entry.pid) + "/exe", ec) !=
                monitor)
            continue;
        // One line per process, so a user running several monitors appears several times.
        note += std::to_string(entry.uid) + "\t" + SessionBusOf(entry.pid) + "\n";
    }
    // No monitor found: no file is written.
    if (note.empty())
        return platform::kErrorSuccess;
    // A failed write is reported as access denied.
    if (!platform::WriteFileAtomically(MonitorUsersFile(), note, 0600))
        return ReportFailure("noting the monitors' users", platform::kErrorAccessDenied);
    return platform::kErrorSuccess;
}

ErrorCode TellMonitorUsers() {
    std::ifstream in(MonitorUsersFile());
    if (!in)
        return platform::kErrorSuccess;
    // One bus per user: the first monitor noted speaks for the others.
    std::map<uid_t, std::string> users;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        uid_t uid = 0;
        std::istringstream(line.substr(0, tab)) >> uid;
        // emplace keeps the first bus noted for a uid and ignores later lines for it.
        users.emplace(uid, line.substr(tab + 1));
    }
    in.close();
    // The note is removed before anyone is told, so it is used once even when notifying fails.
    platform::RemoveFile(MonitorUsersFile());
    const std::filesystem::path monitor =
        platform::InstallPath().value_or(std::filesystem::path()) / kMonitorImage;
    for (const auto& [uid, bus] : users) {
        const std::optional<platform::Account> account = platform::AccountByUid(uid);
        if (!account)
            continue;
        if (Notify(*account, bus, monitor)) {
            ReportNote("the tray monitor of " + account->login + " was closed for the upgrade; " +
                       account->login + " was asked to start it again");
        } else {
            ReportNote("the tray monitor of " + account->login +
                       " was closed for the upgrade; it starts again at the next log-on, or "
                       "with " +
                       monitor.string() + " in that user's session");
        }
    }
    // Failures to notify were only reported as notes, so the action itself always succeeds.
    return platform::kErrorSuccess;
}

}  // namespace setup
