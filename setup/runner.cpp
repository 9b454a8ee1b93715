// stellinst-run: what the packages' maintainer scripts call. It loads the custom-action library
// from its own folder and calls one action by name, as an installer calls a custom action, or
// runs one of the package's service and registry steps. Exit status 0 on success, 1 on a
// failure (whose reason it prints), 2 for a wrong command line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shared_library.h"
#include "platform/win_error.h"
#include "setup/monitor_users.h"
#include "setup/package_steps.h"
#include "setup/settings_import.h"
#include "setup/stellinst.h"

namespace {

constexpr const char* kLibrary = "libstellinst.so";
constexpr const char* kActions[] = {
    "DoUninstallCleanup",
    "DoStopProcesses",
    "RegisterStellcapiDll",
    "UnregisterStellcapiDll",
    "IncrementDefaultSettingsUpdateVersion",
    "IncrementServerSettingsUpdateVersion",
    "CopyDefaultSettingsUpdateVersion",
};
struct Step {
    const char* name;
    platform::ErrorCode (*run)();
};
constexpr Step kSteps[] = {
    {"StartService", setup::StartService},
    {"StopService", setup::StopService},
    {"QueryService", setup::QueryService},
    {"RescueMachineHive", setup::RescueMachineHive},
    {"NoteMonitorUsers", setup::NoteMonitorUsers},
    {"TellMonitorUsers", setup::TellMonitorUsers},
    {"PruneMachineRegistry", setup::PruneMachineRegistry},
};

constexpr const char* kImportSettings = "ImportSettings";

int Usage() {
    std::fputs(
        "usage: stellinst-run ACTION\n       stellinst-run ImportSettings "
        "defaults|system|user FILE\nACTION is one of:",
        stderr);
    for (const char* action : kActions)
        std::fprintf(stderr, " %s", action);
    for (const Step& step : kSteps)
        std::fprintf(stderr, " %s", step.name);
    std::fputs("\n", stderr);
    return 2;
}

int Finish(std::string_view name, platform::ErrorCode result) {
    if (result == platform::kErrorSuccess)
        return 0;
    std::fprintf(stderr, "stellinst-run: %.*s failed: %s (%u)\n", static_cast<int>(name.size()),
                 name.data(), platform::ErrorText(result).c_str(), result);
    return 1;
}

int RunAction(std::string_view name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fputs("stellinst-run: cannot find its own folder\n", stderr);
        return 1;
    }
    const std::string library = (self.parent_path() / kLibrary).string();
    std::string why;
    auto actions = platform::SharedLibrary::Open(library, /*keep_mapped=*/false, &why);
    if (!actions) {
        std::fprintf(stderr, "stellinst-run: cannot load %s: %s\n", library.c_str(), why.c_str());
        return 1;
    }
    auto action = actions->Take<STWK_CUSTOM_ACTION>(std::string(name).c_str());
    if (action == nullptr) {
        std::fprintf(stderr, "stellinst-run: %s has no action %.*s\n", library.c_str(),
                     static_cast<int>(name.size()), name.data());
        return 1;
    }
    // The installer's handle: the actions take one and do not use it.
    return Finish(name, action(0));
}

}  // namespace

int main(int argc, char** argv) {
    // A settings package's step: its file becomes the settings of the scope it names.
    if (argc == 4 && std::string_view(argv[1]) == kImportSettings)
        return Finish(kImportSettings, setup::ImportSettingsFile(argv[2], argv[3]));
    if (argc != 2)
        return Usage();
    const std::string_view name = argv[1];
    for (const char* action : kActions) {
        if (name == action)
            return RunAction(name);
    }
    for (const Step& step : kSteps) {
        if (name == step.name)
            return Finish(name, step.run());
    }
    return Usage();
}
