/*
 * Controls services without a service manager. Install and Uninstall write and remove the unit
 * file. Start runs the unit's command through a double fork and records the pid with its start
 * time; Stop signals that pid; Query joins a liveness check with the state file. Liveness comes
 * only from LivePid, so a dead service reads as stopped whatever its state file says.
 */
#include "platform/services/fallback_service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/folders.h"
#include "platform/services/unit_file.h"

extern char** environ;

namespace platform {
namespace {

constexpr mode_t kUnitMode = 0644;
constexpr mode_t kRunFileMode = 0644;
// The hint given while a stop is pending, as the service's stop order promises.
constexpr uint32_t kStopHintMs = 30000;

std::filesystem::path PidFile(std::string_view name) {
    return ServiceRunDir() / (std::string(name) + ".pid");
}
std::filesystem::path StateFile(std::string_view name) {
    return ServiceRunDir() / (std::string(name) + ".state");
}

// The start time of a live (not zombie) process in clock ticks since boot, from
// /proc/<pid>/stat: "pid (comm) state ..." with the start time as field 22.
std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    // comm may hold spaces and parentheses, so the last ')' marks its end; the text after it
    // begins with the state, field 3.
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close_paren + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X")
        return std::nullopt;
    std::string field;
    // Reads and drops fields 4 through 21, eighteen in all, so the next number read is field 22.
    for (int index = 4; index < 22 && fields >> field; ++index) {
    }
    unsigned long long start = 0;
    if (!(fields >> start))
        return std::nullopt;
    return start;
}

// The recorded service process, when it still lives.
std::optional<pid_t> LivePid(std::string_view name) {
    std::ifstream in(PidFile(name));
    long pid = 0;
    unsigned long long start = 0;
    // A missing or malformed pid file, or a pid of zero or less, means no service.
    if (!(in >> pid >> start) || pid <= 0)
        return std::nullopt;
    auto actual = ProcessStartTime(static_cast<pid_t>(pid));
    // A different start time means the pid now belongs to another process.
    if (!actual || *actual != start)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool WriteState(std::string_view name, const std::string& state) {
    return WriteFileAtomically(StateFile(name), state + "\n", kRunFileMode);
}

// Starts argv detached: a child makes a new session and forks the service, so the service is
// nobody's child here and leaves no zombie. Between fork and exec only async-signal-safe calls.
ErrorCode SpawnDetached(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment, pid_t* service_pid) {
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

    int pid_pipe[2];
    int exec_pipe[2];
    // Both pipes are close-on-exec. A successful execve closes the service's copy of the exec
    // pipe, so the parent reads end of file there; a failed one writes errno into it first.
    if (pipe2(pid_pipe, O_CLOEXEC) != 0)
        return FromErrno(errno);
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        close(pid_pipe[0]);
        close(pid_pipe[1]);
        return FromErrno(errno);
    }
    pid_t child = fork();
    if (child == 0) {
        // The middle child becomes a session leader, and the service forked next is in that new
        // session; once the middle child exits, the service is reparented away from the starter.
        setsid();
        pid_t service = fork();
        if (service == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, STDIN_FILENO);
                dup2(null_fd, STDOUT_FILENO);
                dup2(null_fd, STDERR_FILENO);
            }
            // Nothing of the starter's stays open in the service (a package manager waits for
            // its pipes), but the exec-error pipe must live until the exec.
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            execve(args[0], args.data(), env.data());
            int err = errno;
            [[maybe_unused]] ssize_t n = write(exec_pipe[1], &err, sizeof err);
            _exit(127);
        }
        // Reports the service's pid, or -1 when that fork failed, then exits at once, so the
        // waitpid below returns promptly.
        [[maybe_unused]] ssize_t n = write(pid_pipe[1], &service, sizeof service);
        _exit(service > 0 ? 0 : 1);
    }
    // With its own write ends closed, the parent's read of the exec pipe blocks only until the
    // service's execve succeeds or reports its failure.
    close(pid_pipe[1]);
    close(exec_pipe[1]);
    ErrorCode result = kErrorSuccess;
    if (child < 0) {
        result = FromErrno(errno);
    } else {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        pid_t service = -1;
        int err = 0;
        // No pid from the middle child is reported as kErrorNotEnoughMemory.
        if (read(pid_pipe[0], &service, sizeof service) != sizeof service || service <= 0) {
            result = kErrorNotEnoughMemory;
        } else if (read(exec_pipe[0], &err, sizeof err) == sizeof err) {
            result = FromErrno(err);  // the exec failed
        } else {
            *service_pid = service;
        }
    }
    close(pid_pipe[0]);
    close(exec_pipe[0]);
    return result;
}

}  // namespace

std::filesystem::path ServiceRunDir() {
    return RuntimeDir() / "services";
}

ErrorCode FallbackServiceControl::Install(const ServiceConfig& config) {
    if (!IsValidServiceName(config.name))
        return kErrorInvalidName;
    // Any failure to write the unit file is reported as access denied.
    if (!WriteFileAtomically(UnitFilePath(config.name), UnitFileText(config), kUnitMode))
        return kErrorAccessDenied;
    return kErrorSuccess;
}

ErrorCode FallbackServiceControl::Uninstall(std::string_view name) {
    if (!IsValidServiceName(name))
        return kErrorInvalidName;
    // A missing unit file means the service was never installed.
    if (unlink(UnitFilePath(name).c_str()) != 0)
        return errno == ENOENT ? kErrorServiceDoesNotExist : FromErrno(errno);
    return kErrorSuccess;
}

ErrorCode FallbackServiceControl::Start(std::string_view name) {
    if (!IsValidServiceName(name))
        return kErrorInvalidName;
    // A unit without a readable command counts as not installed.
    auto command = ReadUnitCommand(FindUnitFile(name));
    if (!command)
        return kErrorServiceDoesNotExist;
    if (LivePid(name))
        return kErrorServiceAlreadyRunning;
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as the state write
    // failing.
    std::filesystem::create_directories(ServiceRunDir(), ec);
    // Written before the spawn, so a RUNNING that the service reports through this file is not
    // overwritten afterwards.
    if (!WriteState(name, "START_PENDING"))
        return kErrorAccessDenied;
    std::vector<std::string> environment;
    const std::string state_variable = std::string(kStateFileVariable) + "=";
    // The service gets the starter's environment without any inherited state-file variable or
    // NOTIFY_SOCKET, then its own state-file path, so it reports here rather than to systemd or to
    // the starter's file.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(state_variable) && !text.starts_with("NOTIFY_SOCKET="))
            environment.emplace_back(text);
    }
    environment.push_back(state_variable + StateFile(name).string());
    pid_t pid = 0;
    if (ErrorCode error = SpawnDetached(*command, environment, &pid); error != kErrorSuccess) {
        WriteState(name, "STOPPED");
        return error;
    }
    auto start = ProcessStartTime(pid);
    // Start time 0 is stored when /proc could not be read.
    if (!WriteFileAtomically(PidFile(name),
                             std::to_string(pid) + " " + std::to_string(start.value_or(0)) + "\n",
                             kRunFileMode)) {
        // Without a pid file LivePid could never find the service again, so it is asked to end.
        kill(pid, SIGTERM);
        return kErrorAccessDenied;
    }
    return kErrorSuccess;
}

ErrorCode FallbackServiceControl::Stop(std::string_view name) {
    ServiceStatus status;
    if (ErrorCode error = Query(name, &status); error != kErrorSuccess)
        return error;
    if (status.state == ServiceState::Stopped)
        return kErrorServiceNotActive;
    if (kill(status.pid, SIGTERM) != 0)
        return FromErrno(errno);
    // Stop does not wait; StopServiceAndWait polls Query until the pid is no longer live.
    WriteState(name, "STOP_PENDING " + std::to_string(kStopHintMs));
    return kErrorSuccess;
}

// The state file holds one line: "START_PENDING", "RUNNING" or "STOP_PENDING <hint ms>".
ErrorCode FallbackServiceControl::Query(std::string_view name, ServiceStatus* status) {
    if (!IsValidServiceName(name))
        return kErrorInvalidName;
    if (FindUnitFile(name).empty())
        return kErrorServiceDoesNotExist;
    *status = ServiceStatus{};
    // No live process reads as Stopped with pid 0, whatever the state file holds.
    auto pid = LivePid(name);
    if (!pid)
        return kErrorSuccess;
    status->pid = *pid;
    std::ifstream in(StateFile(name));
    std::string state;
    uint32_t hint = 0;
    in >> state >> hint;
    if (state == "RUNNING") {
        status->state = ServiceState::Running;
    } else if (state == "STOP_PENDING") {
        status->state = ServiceState::StopPending;
        status->wait_hint_ms = hint;
    } else {
        status->state = ServiceState::StartPending;
    }
    return kErrorSuccess;
}

}  // namespace platform
