#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/win_error.h"
#include "setup/product_state.h"

// The installer's custom actions. Each runs every step, reports each failure on standard error
// and returns the first failure's error (0 when all went well).
namespace setup {

// Removal clean-up, sparing what a present package owns: DefaultSettings while the defaults'
// package or the main package is present; DravESettings while the server's is; while the main
// package is present, "Monitor", "ManagementConsole", every user's settings key and every user's
// folders. Each
// user's hive and folders are cleaned as that user. The machine's own folder goes only when none
// of the three is present.
platform::ErrorCode UninstallCleanup(ProductPresence& presence);
// Ends every "stellcon", then "monitor", then "stellprobe" process running from the install
// folder.
platform::ErrorCode StopFrontEnds();
platform::ErrorCode RegisterProvider();
platform::ErrorCode UnregisterProvider();
platform::ErrorCode IncrementDefaultSettingsUpdateVersion();
platform::ErrorCode IncrementServerSettingsUpdateVersion();
platform::ErrorCode CopyDefaultSettingsUpdateVersion();

// The installing user that sudo or pkexec names; nullopt when none is named or it is root.
std::optional<uid_t> InstallingUser();

}  // namespace setup
