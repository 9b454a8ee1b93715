#pragma once

#include <array>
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
class SettingsPage;
class TimingTab;
class TrustTab;

// frmMain: the settings editor. It loads one scope at a time into the support library's working
// copy and has the library save it: OK, Apply, Cancel and "Use Default Settings", the scope list
// with its unsaved-changes prompt, the modes (server-only, desktop-only, full) and the tab
// policy. Each tab (console/tabs/) loads, checks and saves its own controls; this window only
// runs those steps in order, and each of its actions is a slot of its own.
class MainWindow : public QWidget, public TabHost {
  public:
    // `command_line`: the program's arguments as one text; `account_name`: the account whose
    // settings the current user's scope entry edits, none when there is no such entry (root that
    // no user started: root's own checks use the system user's settings).
    MainWindow(QString command_line, std::optional<QString> account_name);
    ~MainWindow() override;

    // The start-up (the form's load): false when the window unloaded itself on the way (the
    // library refused the console, a server-only console lacks an administrator, or no scope
    // could be loaded); it is not to be shown then.
    bool Start();
    // Unloads the window; the library hears of it once.
    void Quit();

    // The account whose settings "the current user" are: the console's own user, or for root
    // that sudo or pkexec started, the user who started it; none for root started otherwise.
    static std::optional<QString> CurrentAccountName();
    // A file that exists and is no folder.
    static bool FileExists(const QString& path);

    // Checks every tab, then has each write its controls into the working copy, and the library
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
    bool Changed() const override;
    void RestoreChanged(bool changed) override;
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
    // Shown to root that no user started: whose settings root's own checks use.
    QLabel* lblRootScope = nullptr;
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
    // False when the console has no such entry (the current user's, for root alone).
    bool AddScope(Scope scope);
    // Selects the first entry from `from` on whose scope can be loaded, unless one is loaded.
    void SelectFirstScope(int from = 0);
    void ShowMode(const ModeLayout& layout);
    void ShowVersions();
    void SetUpListColumns();

    // The tabs, in the order they are loaded and saved; checked Responders first, whose check
    // is the first that Apply makes.
    std::array<SettingsPage*, 7> Pages() const;
    std::array<SettingsPage*, 7> CheckOrder() const;
    void LoadSettings();
    bool LoadScope(Scope scope);
    void ReturnToCurrentScope();
    bool ConfirmSwitchUser();
    void ApplyTabPolicy();
    bool SaveScope();
    QString EntryText(Scope scope) const;

    // Slots, one per action.
    void ScopeSelected(int index);
    void ApplyClicked();
    void SaveClicked();
    void UseDefaultsClicked();
    void HelpClicked();
    // installer_export_flow.cpp
    void ExportClicked();
    void ExportInstaller();

    // The form's unload, once whatever way the window goes.
    void Unload();
    void CloseOtherForms();

    QString command_line_;
    std::optional<QString> current_user_entry_;
    bool exportAllowed_ = false;
    std::optional<Scope> current_scope_;
    bool loading_ = false;
    bool unloaded_ = false;
};

}  // namespace console
