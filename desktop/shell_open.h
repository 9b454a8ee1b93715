#pragma once

#include <functional>

class QObject;
class QString;

// Opening a file or a link with the program the user's desktop chooses for it.
namespace desktop {

// Runs xdg-open with the target as its only argument (no shell) and returns at once. Once
// xdg-open has ended, `done` is called on the thread of `context`: true when the target was
// opened, false when xdg-open is missing or found nothing to open it with. Nothing is called once
// `context` is gone; an xdg-open still running then is ended (not what it started).
void OpenWithShell(const QString& target, QObject* context, const std::function<void(bool)>& done);

}  // namespace desktop
