/*
 * Runs the service body under the stand-alone window library. RunStandalone loads the library from
 * beside the executable, takes its export and hands it the session's StwkStandaloneService. The
 * library calls Run on its body thread and RequestStop from any thread, and both become calls on
 * the session's ServiceShell. Step texts reach the window through the hook that WithStepTexts
 * installs.
 */
#include "service/standalone_mode.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/shared_library.h"

namespace service {

StandaloneSession::StandaloneSession(ShellHooks hooks)
    : shell_(WithStepTexts(std::move(hooks))), service_{this, &Run, &RequestStop} {}

ShellHooks StandaloneSession::WithStepTexts(ShellHooks hooks) {
    // Captures `this`, so the session must stay where it is while shell_ holds the hook; a step
    // text shown before Run stored the callback is dropped.
    hooks.show_step_text = [this](uint32_t id) {
        if (show_step_text_ != nullptr)
            show_step_text_(window_, id);
    };
    return hooks;
}

int32_t StandaloneSession::Run(void* context, StwkShowStepText show_step_text, void* window) {
    auto* session = static_cast<StandaloneSession*>(context);
    session->show_step_text_ = show_step_text;
    session->window_ = window;
    return session->shell_.RunService();
}

void StandaloneSession::RequestStop(void* context) {
    static_cast<StandaloneSession*>(context)->shell_.ServiceControlHandler(
        ServiceControlCode::kStop);
}

int RunStandalone(ShellHooks hooks) {
    std::error_code error;
    // The running program's own path, so the library is looked for beside it rather than on the
    // loader's search path.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fputs("stellsvc: cannot find its own folder\n", stderr);
        return 1;
    }
    const std::string library = (self.parent_path() / STWK_STANDALONE_LIBRARY).string();
    std::string why;
    // Kept mapped: Qt is not made to be unloaded.
    auto window = platform::SharedLibrary::Open(library, /*keep_mapped=*/true, &why);
    if (!window) {
        std::fprintf(stderr, "stellsvc: cannot load the stand-alone window: %s\n", why.c_str());
        return 1;
    }
    auto start = window->Take<StwkStartStandalone>(STWK_START_STANDALONE);
    if (start == nullptr) {
        std::fprintf(stderr, "stellsvc: %s has no %s\n", library.c_str(), STWK_START_STANDALONE);
        return 1;
    }
    // A write to a closed pipe then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    StandaloneSession session(std::move(hooks));
    const int status = start(session.service());
    if (!session.shell().drained()) {
        // Connection threads still run: the process ends without freeing what they use.
        std::fflush(nullptr);
        // _Exit skips static destructors and atexit handlers and does not flush stdio, hence the
        // fflush just before.
        std::_Exit(status);
    }
    return status;
}

}  // namespace service
