#pragma once

#include "service/service_shell.h"
#include "service/standalone/standalone_api.h"

// "/STANDALONE": the service body beside a window that shows its steps. The window lives in a
// library beside the program, loaded only in this mode, so that the service never loads Qt.
namespace service {

// The service body as the window library drives it. Outlives the window.
class StandaloneSession {
  public:
    // `hooks` without show_step_text: the window's.
    explicit StandaloneSession(ShellHooks hooks);
    StandaloneSession(const StandaloneSession&) = delete;
    StandaloneSession& operator=(const StandaloneSession&) = delete;

    const StwkStandaloneService* service() const { return &service_; }
    const ServiceShell& shell() const { return shell_; }

  private:
    static int32_t Run(void* context, StwkShowStepText show_step_text, void* window);
    static void RequestStop(void* context);
    ShellHooks WithStepTexts(ShellHooks hooks);

    // Set by Run before the body starts, read on the body's thread only.
    StwkShowStepText show_step_text_ = nullptr;
    void* window_ = nullptr;
    ServiceShell shell_;
    StwkStandaloneService service_;
};

// Loads the window library from the program's own folder (never from a search path) and runs
// the service beside the window until it closes; the process's exit status.
int RunStandalone(ShellHooks hooks);

}  // namespace service
