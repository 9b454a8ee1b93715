#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace console {

// The extension every package the export writes carries.
inline constexpr char kPackageExtension[] = ".deb";

// A chosen name with the package extension, added unless the name already ends in it (in any
// letter case).
QString WithPackageExtension(const QString& name);

// frmExportOptions, "Installer Options": what the installer export writes. One dialog per
// export; the caller reads the results after it closed.
class ExportOptionsDialog : public QDialog {
  public:
    // `export_server`: the system user's settings are exported, else the defaults.
    // `browse_path` and `save_path` are the main window's last choices, updated here.
    ExportOptionsDialog(QWidget* owner, bool export_server, QString& browse_path,
                        QString& save_path);

    QGroupBox* Frame4;
    QRadioButton* rbInstaller;
    QRadioButton* rbTransform;
    QGroupBox* FrameSettingsSource;
    QRadioButton* rbCurrentUser;
    QRadioButton* rbAllUsers;
    QGroupBox* FrameSourceMSI;
    QLineEdit* txtMsiPath;
    QPushButton* cmdBrowse;
    QGroupBox* FrameGeneral;
    QCheckBox* cbnIncludeStellcon;
    QCheckBox* cbnIncludeMonitor;
    QCheckBox* cbnIncludeTestTool;
    QGroupBox* FrameTabs;
    QCheckBox* cbnGeneral;
    QCheckBox* cbnResponders;
    QCheckBox* cbnTrust;
    QCheckBox* cbnTiming;
    QCheckBox* cbnNotification;
    QCheckBox* cbnLogging;
    QCheckBox* cbnCRLCache;
    QGroupBox* FrameAdvanced;
    QCheckBox* cbnIncludeInstaller;
    QCheckBox* cbnIncludeSettings;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    // Results, set when "OK" completes.
    bool WasCancelled = true;
    bool ExportServer = false;
    bool CreateTransform = false;
    QString InFileName;
    QString OutFileName;
    bool ExportDefault = false;
    bool IncludeStellcon = false;
    bool IncludeMonitor = false;
    bool IncludeTestTool = false;
    bool IncludeSettings = false;
    bool IncludeInstaller = false;
    bool TabGeneral = false;
    bool TabResponders = false;
    bool TabTrust = false;
    bool TabTiming = false;
    bool TabNotification = false;
    bool TabLogging = false;
    bool TabCRLCache = false;

  private:
    void UpdateOptionStates();
    QString ChooseFile(bool save, const QString& title, const QString& folder, const QString& name);
    void Browse();
    void Confirm();
    // The name to write, chosen in the save dialog and confirmed; empty when the user gave up.
    QString ChooseOutput();

    QString& browse_path_;
    QString& save_path_;
};

}  // namespace console
