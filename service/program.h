#pragma once

#include <string>
#include <vector>

#include "service/service_shell.h"

// The program as a whole: the mode its arguments choose, the single instance, and the service
// run with SIGTERM as the stop control, or beside its stand-alone window.
namespace service {

// `arguments` without the program's own path. The process's exit status.
int RunProgram(const std::vector<std::string>& arguments, ShellHooks hooks);

}  // namespace service
