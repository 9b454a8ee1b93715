#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs a program with an argument list (never through a shell) and collects its standard
// output. The systemd backend asks through this so that tests can stand in for systemctl.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // The exit status, or -1 when the program could not be run.
    virtual int Run(const std::vector<std::string>& argv, std::string* out) = 0;
};

class ProcessCommandRunner : public CommandRunner {
  public:
    // With `quiet`, the program's standard error goes to /dev/null instead of the caller's.
    explicit ProcessCommandRunner(bool quiet = false) : quiet_(quiet) {}
    int Run(const std::vector<std::string>& argv, std::string* out) override;

  private:
    bool quiet_;
};

}  // namespace platform
