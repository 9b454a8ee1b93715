#pragma once

#include <memory>

#include "service/crl_update_thread.h"
#include "service/service_shell.h"
#include "service/verification.h"

// The service body's hooks into the validation engine and the CRL update thread, as the program
// runs it (in either mode).
namespace service {

class EngineHooks {
  public:
    // Hooks that are valid while this object lives.
    ShellHooks Make();

  private:
    EngineValidator validator_;
    std::unique_ptr<CRLUpdateThread> crl_thread_;
};

}  // namespace service
