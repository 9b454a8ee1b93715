#pragma once

#include "platform/win_error.h"

// The steps of the packages' maintainer scripts beside the custom actions: the service control
// that an installer's own tables would do, and the last trace of the machine registry.
namespace setup {

// How long the service may take to start or stop.
inline constexpr uint32_t kServiceWaitMs = 30000;

// Starts the service through the platform's service manager and waits until it runs.
platform::ErrorCode StartService();
// Stops it and waits until it has stopped; a service that is not installed counts as stopped.
platform::ErrorCode StopService();
// Prints whether the service runs; 0 when it does (an init script's "status").
platform::ErrorCode QueryService();
// Checks the machine hive as the service's start does: a damaged one is set aside and made
// again from what can still be read, and that is said once. 0 when the hive is sound, missing
// or mended; else why it could not be mended, also said.
platform::ErrorCode RescueMachineHive();
// Deletes the system's event source and the empty keys that it, the system's key and the
// revocation dispatcher's list leave, then the machine hive's file when nothing else is stored
// in it.
platform::ErrorCode PruneMachineRegistry();

}  // namespace setup
