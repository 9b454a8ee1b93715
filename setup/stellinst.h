/* The installer's custom actions, for the packages' maintainer scripts (through stellinst-run)
 * and any other installer that loads the library. Each takes the installer's handle, which it
 * does not use, and returns 0 on success or the error number (Windows numbering) of the first
 * step that failed; every action runs all of its steps whatever an earlier one gave. */
#ifndef STELLWICK_SETUP_STELLINST_H
#define STELLWICK_SETUP_STELLINST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STWK_INST_EXPORT __attribute__((visibility("default")))

typedef uint32_t (*STWK_CUSTOM_ACTION)(uint32_t installer_handle);

/* Removal clean-up: machine settings, every user's settings and folders, sparing what a
 * package of the system that is still installed owns. */
STWK_INST_EXPORT uint32_t DoUninstallCleanup(uint32_t installer_handle);
/* Ends the console, the monitor and the test tool that run from the install folder. */
STWK_INST_EXPORT uint32_t DoStopProcesses(uint32_t installer_handle);
/* Puts the provider first in the revocation dispatcher's list (once). */
STWK_INST_EXPORT uint32_t RegisterStellcapiDll(uint32_t installer_handle);
/* Takes the provider out of the list; one that is not listed is success. */
STWK_INST_EXPORT uint32_t UnregisterStellcapiDll(uint32_t installer_handle);
/* UpdateVersion of the defaults and of the system user's settings: one more. */
STWK_INST_EXPORT uint32_t IncrementDefaultSettingsUpdateVersion(uint32_t installer_handle);
STWK_INST_EXPORT uint32_t IncrementServerSettingsUpdateVersion(uint32_t installer_handle);
/* The defaults' UpdateVersion into the installing user's settings key: the caller's own, or
 * for root the user that SUDO_UID or PKEXEC_UID names (skipped when neither does). */
STWK_INST_EXPORT uint32_t CopyDefaultSettingsUpdateVersion(uint32_t installer_handle);

#ifdef __cplusplus
}
#endif

#endif
