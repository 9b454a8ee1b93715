#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

// Other users' hives under HKEY_USERS, for the service and the installer: attaching makes a
// user's hive reachable as HKEY_USERS\<name> in this process (usually the user's SID text).
// Attachments are counted: each successful Attach needs one Detach. A user is attached under one
// name at a time. The calling thread's own SID needs no attachment.
namespace platform::registry {

// Never makes the user's hive: when root attaches a user who has none yet, it reads as empty
// until a write under HKEY_USERS\<name> makes it, as that user. Errors: kErrorFileNotFound (no
// such account, or no hive and the caller is not root), kErrorAccessDenied (not the caller's to
// read), kErrorBusy (the user keeps the hive locked), kErrorSharingViolation (the user is
// attached under another name, or the name is taken by another user), kErrorInvalidParameter
// (a bad name).
ErrorCode AttachUserHive(std::u16string_view name, uid_t uid);
// kErrorFileNotFound when nothing is attached under the name.
ErrorCode DetachUserHive(std::u16string_view name);

// The user whose hive HKEY_USERS\<name> is for the calling thread.
std::optional<uid_t> ResolveUsersName(std::u16string_view name);
// The names under HKEY_USERS, in case-insensitive order.
std::vector<std::u16string> UsersNames();

}  // namespace platform::registry
