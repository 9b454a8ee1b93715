#pragma once

#include <memory>
#include <string_view>

#include "platform/objects/named_objects.h"
#include "platform/win_error.h"

// The service's mutexes and events that every local user's processes look at: every user may
// wait on the events and learn whether the mutexes exist; only the service (root) makes, sets,
// resets and holds them. No user can stop others' clients from finding the service, or the
// service from starting.
namespace common {

// Creates the manual-reset event or opens the existing one (then *error is kErrorAlreadyExists
// and initially_set is ignored). nullptr on failure, with the reason in *error when given
// (kErrorAccessDenied for anyone but root).
std::unique_ptr<platform::NamedEvent> CreateSharedEvent(std::u16string_view name,
                                                        bool initially_set,
                                                        platform::ErrorCode* error = nullptr);
// The same for a mutex; initially_owned counts only when the mutex is new.
std::unique_ptr<platform::NamedMutex> CreateSharedMutex(std::u16string_view name,
                                                        bool initially_owned,
                                                        platform::ErrorCode* error = nullptr);

}  // namespace common
