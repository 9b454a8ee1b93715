#pragma once

#include <functional>

#include <QString>

class QWidget;

// BrowseForFolder: the front ends' folder picker, a tree of the file system's folders in which
// the user can confirm only a folder that `can_write` accepts; the status line says why OK is
// not available.
namespace desktop {

inline constexpr int kFolderChosen = 0;
inline constexpr int kFolderCancelled = 1208;  // ERROR_CANCELLED

inline constexpr char kFolderBrowserObjectName[] = "BrowseForFolder";
inline constexpr char kFolderTreeObjectName[] = "FolderTree";
inline constexpr char kFolderStatusObjectName[] = "FolderStatus";
inline constexpr char kNoWritePermissionText[] = "No permission to write to selected folder";

using CanWriteFolder = std::function<bool(const QString& folder)>;

// Shows the picker modally over `owner` with `title` above the tree, the home folder selected.
// kFolderChosen with *path set to the folder, or kFolderCancelled with *path left as it was.
int BrowseForFolder(QString* path, QWidget* owner, const QString& title,
                    const CanWriteFolder& can_write);

}  // namespace desktop
