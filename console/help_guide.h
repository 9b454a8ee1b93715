#pragma once

#include <optional>

#include <QString>

class QWidget;

// "Help": the guide of the console's edition, opened with the desktop's viewer.
namespace console {

// The guide's file name, beside the console program: the desktop edition has one for
// administrators and one for users, the server edition one; the full console has none.
std::optional<QString> GuideFor(bool server, bool desktop, bool administrator);

// Opens the guide in `folder`; a guide that is missing or that no viewer can show is reported
// in a box over `owner`.
void OpenGuide(const QString& folder, const QString& guide, QWidget* owner);

}  // namespace console
