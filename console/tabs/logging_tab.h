#pragma once

#include <array>

#include <QWidget>

#include "console/tabs/folder_choice.h"
#include "console/tabs/settings_page.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace console {

class TabHost;

inline constexpr char kLogFolderTitle[] = "Select A Log Folder:";

// "Logging": which classes go to the log files and to the event log, the log folder and the
// size limit of a log file.
class LoggingTab : public QWidget, public SettingsPage {
  public:
    LoggingTab(TabHost& host, QWidget* parent);

    void ClearSettings() override;
    void LoadSettings() override;
    // The size limit, and a custom folder that must be one the user can write to.
    bool CheckSettings() override;
    void SaveSettings() override;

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
    // False, with the reason on this tab, when "Custom Location" has no folder, or one that the
    // user cannot write to (the service would put the logs elsewhere).
    bool CheckCustomLogDir();

  private:
    QWidget* BuildEventsFrame();
    QWidget* BuildFolderFrame();
    // Both columns, in the order the settings are loaded and applied.
    std::array<QCheckBox*, 10> LogBoxes() const;
    // A folder is typed only for "Custom Location"; the default one is shown as it is.
    void ShowFolderChoice();
    // Slots, one per action. The two options as the user picks them ("Default Location" falls
    // back to the custom folder when the scope has no log folder of its own).
    void OptionPressed();
    void HomeLocationChosen();
    void CustomLocationChosen();
    void BrowseClicked();
    void DebugFileSwitched(bool on);
    void MaxLogSizeLeft();

    void RestoreChoice();

    TabHost& host_;
    FolderChoice before_;
};

}  // namespace console
