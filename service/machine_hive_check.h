#pragma once

// The machine hive's check at the start: a damaged or missing hive is restored from its last
// good copy or made again from what could still be read from it, and said so on standard error,
// in the service manager's status and in the event log.
namespace service {

void CheckMachineHive();

}  // namespace service
