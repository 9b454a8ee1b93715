#pragma once

#include <filesystem>

#include "platform/win_error.h"

// The tray monitors that an upgrade ends. A monitor belongs to its user's desktop session, and
// no process outside that session can start one inside it (the session is the kernel's audit
// session, which only its own processes pass on), so each user who ran one is told once, after
// the upgrade, to start it again.
namespace setup {

// <runtime folder>/monitor-users: who ran a monitor, kept from before the upgrade to after it.
std::filesystem::path MonitorUsersFile();
// Notes the user and the desktop session bus of every monitor that runs from the install folder.
platform::ErrorCode NoteMonitorUsers();
// Tells each noted user once, with a desktop notification on their session bus (sent as that
// user through gdbus), and the administrator with a line; then forgets the note.
platform::ErrorCode TellMonitorUsers();

}  // namespace setup
