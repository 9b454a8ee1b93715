#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "console/console_mode.h"
#include "console/tab_host.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace console {

class AboutTab;
class CrlCacheTab;
class GeneralTab;
class LoggingTab;
class NotificationTab;
class RespondersTab;
class TimingTab;
class TrustTab;

// frmMain: the settings editor. It loads one scope at a time into the support library's working
// copy, shows it on eight tabs, and has the library save it: OK, Apply, Cancel and "Use Default
// Settings", the scope list with its unsaved-changes prompt, the modes (server-only,
// desktop-only, full) and the tab policy. Each tab is a class of its own (console/tabs/); this
// class moves every setting between the tabs and the working copy (settings_transfer.cpp).
class MainWindow : public QWidget, public TabHost {
  public:
    // `command_line`: the program's arguments as one text; `account_name`: the console user's
    // account name, which names the current user's scope entry.
    MainWindow(QString command_line, const QString& account_name);
    ~MainWindow() override;

    // The start-up (the form's load): false when the window unloaded itself on the way (the
    // library refused the console, a server-only console lacks an administrator, or the first
    // scope could not be loaded); it is not to be shown then.
    bool Start();
    // Unloads the window; the library hears of it once.
    void Quit();

    // The login of the account the console runs as.
    static QString CurrentAccountName();
    // A file that exists and is no folder.
    static bool FileExists(const QString& path);

    // Checks every value, then writes each control into the working copy and has the library
    // save it to the scope being edited. False, with the reason shown, when a check refused the
    // values (nothing is written then) or the save failed.
    bool ApplySettings();

    bool enableServer = false;
    bool enableDesktop = false;
    // The installer export's last paths.
    QString msiBrowsePath;
    QString msiSavePath;

    // The scope whose settings the working copy holds; none before the first load.
    std::optional<Scope> currentScope() const { return current_scope_; }

    // TabHost
    void MarkChanged() override;
    bool LoadingSettings() const override { return loading_; }
    bool WindowShown() const override { return isVisible(); }
    void ShowTab(TabIndex tab) override;
    QWidget* Owner() override { return this; }

    // The tabs, and the controls of the frame.
    GeneralTab* general = nullptr;
    RespondersTab* responders = nullptr;
    TrustTab* trust = nullptr;
    TimingTab* timing = nullptr;
    NotificationTab* notification = nullptr;
    LoggingTab* logging = nullptr;
    CrlCacheTab* crlCache = nullptr;
    AboutTab* about = nullptr;

    QLabel* picTopBar = nullptr;
    QLabel* lblUser = nullptr;
    QComboBox* cmbUser = nullptr;
    QLabel* lblUserName = nullptr;
    QPushButton* btnUseDefaults = nullptr;
    QPushButton* btnExport = nullptr;
    QTabWidget* tbMain = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnApply = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildWindow();
    void SetupServerMode();
    void SetupDesktopMode();
    void SetupFullMode();
    void AddScope(Scope scope);
    void SelectFirstScope();
    void ShowModePictures(const ModeLayout& layout);
    void ShowVersions();
    void SetUpListColumns();

    // The scope list's reaction to a selection, by the user or by the program.
    void ScopeSelected(int index);
    bool ConfirmSwitchUser();
    bool LoadScope(Scope scope);
    void ReturnToCurrentScope();
    void ApplyTabPolicy();
    void ApplyClicked();
    void SaveClicked();
    void UseDefaultsClicked();
    void CheckResponderTimeout();
    void HelpClicked();
    // installer_export_flow.cpp
    void ExportClicked();
    void ExportInstaller();
    // The form's unload, once whatever way the window goes.
    void Unload();
    void CloseOtherForms();

    // settings_transfer.cpp
    void LoadSettings();
    void ClearSettingControls();
    bool CheckBeforeApply();
    void ShowClientCaptions(bool enabled);

    QString command_line_;
    QString current_user_entry_;
    bool exportAllowed_ = false;
    std::optional<Scope> current_scope_;
    bool loading_ = false;
    bool unloaded_ = false;
};

}  // namespace console
