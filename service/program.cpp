#include "service/program.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/names/kernel_object_names.h"
#include "common/names/shared_objects.h"
#include "messages/message_ids.h"
#include "platform/services/fallback_service_control.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "service/command_line.h"
#include "service/installer.h"
#include "service/machine_hive_check.h"
#include "service/service_log.h"
#include "service/standalone_mode.h"

namespace service {

namespace msg = stelltext::msg;
namespace {

bool StartedByServiceManager() {
    for (const char* variable :
         {"NOTIFY_SOCKET", platform::FallbackServiceControl::kStateFileVariable}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// SIGTERM and SIGINT stop the service; SIGUSR1 only wakes the control thread at the end.
// Signals are the service manager's way of speaking to this one program, so they are handled
// here with the system's calls rather than through platform/.
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    return set;
}

// A start that cannot go on says why, on standard error (the service manager's journal) and in
// the event log, and ends with a failure status.
int RefuseToStart(platform::ErrorCode why) {
    const std::string text = platform::ErrorText(why);
    std::fprintf(stderr, "stellsvc: cannot start: %s\n", text.c_str());
    LogToEventLog(MessageClass::Error, msg::kServiceFailedToStart, platform::Utf8ToUtf16(text));
    return 1;
}

// Takes the single-instance mutex for the life of the process; none (after saying why) when
// another instance holds it or it cannot be made.
std::unique_ptr<platform::NamedMutex> TakeServiceMutex() {
    platform::ErrorCode error = platform::kErrorSuccess;
    std::vector<std::string> removed;
    if (!platform::PrepareObjectFolder(&error, &removed)) {
        RefuseToStart(error);
        return nullptr;
    }
    for (const std::string& name : removed)
        std::fprintf(stderr, "stellsvc: removed \"%s\" from the service's objects: not its own\n",
                     name.c_str());
    auto instance = common::CreateSharedMutex(
        common::MakeKernelObjectName(common::KernelObjectKind::Mutex, common::kServiceMutexBase,
                                     u"", common::kNoNumber),
        false, &error);
    if (!instance) {
        RefuseToStart(error);
        return nullptr;
    }
    const uint32_t wait = instance->Wait(common::kServiceMutexWaitMs);
    if (wait != platform::kWaitObject0 && wait != platform::kWaitAbandoned) {
        RefuseToStart(wait == platform::kWaitTimeout ? platform::kErrorServiceAlreadyRunning
                                                     : platform::kErrorAccessDenied);
        return nullptr;
    }
    return instance;
}

int RunAsService(ShellHooks hooks) {
    if (!StartedByServiceManager()) {
        LogToEventLog(MessageClass::Error, msg::kServiceFailedToStart,
                      platform::Utf8ToUtf16(
                          platform::ErrorText(platform::kErrorFailedServiceControllerConnect)));
        return 1;
    }
    // Blocked before any thread starts, so that only the control thread receives them.
    const sigset_t signals = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ServiceShell shell(std::move(hooks));
    std::atomic<bool> finished{false};
    std::thread control([&shell, &finished, signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0 || finished)
                return;
            if (received == SIGTERM || received == SIGINT)
                shell.ServiceControlHandler(ServiceControlCode::kStop);
        }
    });
    const int status = shell.RunService();
    finished = true;
    pthread_kill(control.native_handle(), SIGUSR1);
    control.join();
    if (!shell.drained()) {
        // Connection threads still run: the process ends without freeing what they use.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

// The service keeps descriptors for every user context and connection: the soft limit, often
// far below the hard one (a service manager's default), is raised to the hard one.
void RaiseDescriptorLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, ShellHooks hooks) {
    const CommandLine command = ParseCommandLine(arguments);
    switch (command.mode) {
        case ProgramMode::kInstall: {
            auto control = platform::OpenServiceControl();
            return control && InstallService(*control) ? 0 : 1;
        }
        case ProgramMode::kUninstall: {
            auto control = platform::OpenServiceControl();
            return control && UninstallService(*control, command.leave_monitor_running) ? 0 : 1;
        }
        case ProgramMode::kStandalone:
        case ProgramMode::kService:
            break;
    }
    RaiseDescriptorLimit();
    auto instance = TakeServiceMutex();
    if (!instance)
        return 1;
    CheckMachineHive();
    const int status = command.mode == ProgramMode::kStandalone ? RunStandalone(std::move(hooks))
                                                                : RunAsService(std::move(hooks));
    instance->Release();
    return status;
}

}  // namespace service
