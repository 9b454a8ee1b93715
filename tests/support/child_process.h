#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace stwtest {

struct RunAs {
    uid_t uid;
    gid_t gid;
};

struct CommandResult {
    int exit_code = -1;  // -1 when the command could not run; 128+N when killed by signal N
    std::string out;
    std::string err;
};

// Runs a program (no shell) to its end and captures both outputs.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::optional<RunAs> as = std::nullopt,
                         const std::string& stdin_text = {});

// A program started in the background; killed (SIGKILL) and reaped when the object goes.
// Its standard error can be watched for a line, which is how tests wait for peers to be ready.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH when it has no slash). Standard output and error go to
    // one pipe that WaitForOutput reads.
    bool Start(const std::vector<std::string>& argv, std::optional<RunAs> as = std::nullopt);
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Reads the child's output until it contains `needle` or the time runs out.
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds limit);
    const std::string& output() const { return output_; }

    void Signal(int signo) const;
    // Waits for the child to end; its exit status as in CommandResult, or nullopt on time-out.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    void Kill();

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
};

// The folder of the running test executable; tools built by the project sit relative to it.
std::string BuildDir();
// Path of a program built by the project, e.g. BuildTool("tools/stwreg").
std::string BuildTool(const std::string& relative);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreeTcpPort();

}  // namespace stwtest
