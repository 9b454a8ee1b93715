// The library's exports: the custom actions by name, nothing else.
#include "setup/stellinst.h"

#include "setup/custom_actions.h"

namespace {

// Wraps each custom action so that no exception crosses the extern "C" boundary; any exception
// becomes kErrorNotEnoughMemory, and otherwise the action's error code is the export's result.
template <typename Action>
uint32_t Run(Action action) {
    try {
        return action();
    } catch (...) {
        return platform::kErrorNotEnoughMemory;
    }
}

}  // namespace

extern "C" {

// The uint32_t argument is ignored by every export; here InstalledPackages serves as the
// ProductPresence that decides what the clean-up spares.
uint32_t DoUninstallCleanup(uint32_t) {
    return Run([] {
        setup::InstalledPackages packages;
        return setup::UninstallCleanup(packages);
    });
}
uint32_t DoStopProcesses(uint32_t) {
    return Run(setup::StopFrontEnds);
}
uint32_t RegisterStellcapiDll(uint32_t) {
    return Run(setup::RegisterProvider);
}
uint32_t UnregisterStellcapiDll(uint32_t) {
    return Run(setup::UnregisterProvider);
}
uint32_t IncrementDefaultSettingsUpdateVersion(uint32_t) {
    return Run(setup::IncrementDefaultSettingsUpdateVersion);
}
uint32_t IncrementServerSettingsUpdateVersion(uint32_t) {
    return Run(setup::IncrementServerSettingsUpdateVersion);
}
uint32_t CopyDefaultSettingsUpdateVersion(uint32_t) {
    return Run(setup::CopyDefaultSettingsUpdateVersion);
}

}  // extern "C"
