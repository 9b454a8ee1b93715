/*
 * Runs programs as child processes for tests, optionally as another user and group. RunCommand
 * forks, wires stdin, stdout and stderr to pipes, feeds the input and drains both outputs, then
 * reaps the child and decodes its exit code. ChildProcess holds a long-running child whose stdout
 * and stderr share one pipe. WaitForOutput reads that pipe without blocking and searches what has
 * been read. Kill reaps the child and is called from Start, from the destructor and before a move
 * takes over another child.
 */
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace stwtest {
namespace {

// Example: a normal exit with status 3 gives 3, death by signal 9 gives 137, and any other status
// gives -1.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// In the child after fork: drop to the requested user and run the program.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, std::optional<RunAs> as) {
    if (as) {
        // Supplementary groups go first, and setgid must come before setuid, because after giving
        // up root the gid can no longer change. A failure here exits with 126 and a failed exec
        // exits with 127.
        if (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0) {
            _exit(126);
        }
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void ReadAll(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, std::optional<RunAs> as,
                         const std::string& stdin_text) {
    CommandResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // A pipe or fork failure returns the default-constructed result.
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;
    // The pipes are close-on-exec, so the child keeps only the copies dup2 places on descriptors 0
    // to 2.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        ExecChild(argv, as);
    }
    // The parent closes the child's ends so that its reads see EOF once the child's copies close.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    // Input is written on its own thread while both outputs are drained, so a child that fills an
    // output pipe before reading all its input cannot deadlock. Ignoring SIGPIPE makes a write to
    // an exited child fail with EPIPE instead of ending the test process. This setting applies to
    // the whole process. Closing fd gives the child EOF.
    std::thread writer([fd = in_pipe[1], &stdin_text] {
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < stdin_text.size()) {
            ssize_t n = write(fd, stdin_text.data() + done, stdin_text.size() - done);
            if (n <= 0 && errno != EINTR)
                break;
            if (n > 0)
                done += static_cast<size_t>(n);
        }
        close(fd);
    });
    // stderr is drained concurrently for the same reason. Both reads end at EOF.
    std::thread err_reader([&] { ReadAll(err_pipe[0], result.err); });
    ReadAll(out_pipe[0], result.out);
    err_reader.join();
    writer.join();
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = DecodeStatus(status);
    return result;
}

ChildProcess::~ChildProcess() {
    Kill();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

// The other object gives up its pid and fd, so its destructor kills nothing. This object's own
// child is killed first.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Kill();
        pid_ = other.pid_;
        out_fd_ = other.out_fd_;
        output_ = std::move(other.output_);
        other.pid_ = -1;
        other.out_fd_ = -1;
    }
    return *this;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::optional<RunAs> as) {
    Kill();
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        // stdout and stderr share the pipe, so output_ holds both streams interleaved.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        ExecChild(argv, as);
    }
    close(out_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        return false;
    }
    pid_ = pid;
    out_fd_ = out_pipe[0];
    // The pipe is non-blocking so that a read after a spurious wake from poll cannot hang.
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

// output_ builds up across calls, so a needle seen earlier matches at once. The result is false on
// timeout, or once EOF arrives without a match.
bool ChildProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0)
            return false;
        pollfd p{out_fd_, POLLIN, 0};
        // A poll timeout or interruption loops back to recompute the time left.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            close(out_fd_);
            out_fd_ = -1;
        }
    }
    return true;
}

void ChildProcess::Signal(int signo) const {
    if (pid_ > 0)
        kill(pid_, signo);
}

// waitpid is polled every 5 ms so that limit is honoured. On timeout it returns nullopt and the
// child keeps running.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (out_fd_ >= 0) {
                close(out_fd_);
                out_fd_ = -1;
            }
            return DecodeStatus(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The child is reaped after SIGKILL, and pid_ and out_fd_ are reset, so a repeated call does
// nothing.
void ChildProcess::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

std::string BuildDir() {
    return STWK_BUILD_DIR;
}

std::string BuildTool(const std::string& relative) {
    return BuildDir() + "/" + relative;
}

// Binding loopback to port 0 lets the kernel choose an unused port, which is then read back. The
// socket is closed before returning, and -1 means failure.
int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace stwtest
