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
    int Run(const std::vector<std::string>& argv, std::string* out) override;
};

}  // namespace platform
