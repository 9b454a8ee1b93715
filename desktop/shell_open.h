#pragma once

class QString;

// Opening a file or a link with the program the user's desktop chooses for it.
namespace desktop {

// Runs xdg-open with the target as its only argument (no shell) and does not wait for it; false
// when it could not be started.
bool OpenWithShell(const QString& target);

}  // namespace desktop
