#pragma once

#include <array>

#include <QWidget>

#include "console/tabs/folder_choice.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace console {

class TabHost;

inline constexpr char kLogFolderTitle[] = "Select A Log Folder:";

// "Logging": which classes go to the log files and to the event log, the log folder and the
// size limit of a log file.
class LoggingTab : public QWidget {
  public:
    LoggingTab(TabHost& host, QWidget* parent);

    // Frame "Log Events": column "Log to File"
    QCheckBox* cbLogDebugFile;
    QCheckBox* cbLogGoodFile;
    QCheckBox* cbLogUnknownFile;
    QCheckBox* cbLogRevokedFile;
    QCheckBox* cbLogErrorsFile;
    // column "Log Windows Event"
    QCheckBox* cbLogDebugEventLog;
    QCheckBox* cbLogGoodEventLog;
    QCheckBox* cbLogUnknownEventLog;
    QCheckBox* cbLogRevokedEventLog;
    QCheckBox* cbLogErrorsEventLog;
    QCheckBox* cbReqRespBodies;
    // Frame "Log Directory and Size"
    QRadioButton* oLogHomeDir;
    QRadioButton* oLogCustomDir;
    QLineEdit* txtLogDirectory;
    QPushButton* btnSetLogDirectory;
    QLineEdit* txtMaxLogSize;

    // In the order the settings are loaded and applied: debug, error, unknown, revoked, good.
    std::array<QCheckBox*, 5> FileBoxes() const;
    std::array<QCheckBox*, 5> EventLogBoxes() const;

    // Shows a folder as the log folder (text and tool tip).
    void ShowLogDirectory(const QString& folder);
    // "Browse...": a writable folder chosen in the folder browser becomes the log folder; true
    // then. A cancelled browser changes nothing.
    bool BrowseLogDirectory();
    // False, with the reason on this tab, when "Custom Location" has no folder.
    bool CheckCustomLogDir();

  private:
    QWidget* BuildEventsFrame();
    QWidget* BuildFolderFrame();
    // The two options as the user picks them ("Default Location" falls back to the custom
    // folder when the scope has no log folder of its own).
    void HomeLocationChosen();
    void CustomLocationChosen();
    void RestoreChoice();

    TabHost& host_;
    FolderChoice before_;
};

}  // namespace console
