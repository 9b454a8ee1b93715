#pragma once

#include <cstdint>

#include <QWidget>

#include "console/tabs/folder_choice.h"
#include "console/tabs/settings_page.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace console {

class CrlUpdateDialog;
class TabHost;

inline constexpr char kCRLFolderTitle[] = "Select A CRL Cache Folder:";
// What "Add CRL..." proposes: every thirty minutes.
inline constexpr int32_t kProposedPeriod = 1800;

// "CRL Cache": whether CRLs are cached, the CRLs the service keeps current and how often, and
// the folder they are kept in.
class CrlCacheTab : public QWidget, public SettingsPage {
  public:
    CrlCacheTab(TabHost& host, QWidget* parent);

    // The tab keeps its controls until a scope's settings are loaded into it.
    void ClearSettings() override {}
    void LoadSettings() override;
    bool CheckSettings() override;
    void SaveSettings() override;

    QCheckBox* cbCRLCacheEnabled;
    QTreeWidget* lvCRLCache;
    QPushButton* btnCDPAdd;
    QPushButton* btnCDPRemove;
    QPushButton* btnCDPEdit;
    // frameCRLCacheDir, "CRL Cache Directory"
    QGroupBox* frameCRLCacheDir;
    QRadioButton* rbDefaultCRLDir;
    QRadioButton* rbCustomCRLDir;
    QLineEdit* txtCRLCacheDir;
    QPushButton* btnSetCRLCacheDir;

    // The library knows a CRL folder of the scope's own.
    bool hasHomeCRLDir = false;

    // Shows a folder as the CRL folder (text and tool tip).
    void ShowCRLCacheDir(const QString& folder);
    // Refills the list from the working copy.
    void ReloadCDPs();
    // One entry, from the enumeration: its URL and the text of its update period.
    void AddCDP(const QString& url, const QString& time);
    // The enabled states that follow the caching switch and the folder choice.
    void UpdateCRLCacheControls();
    // False, with the reason on this tab, when "Custom Location" has no folder.
    bool CheckCustomCRLDir();

    // "Browse...": a writable folder chosen in the folder browser becomes the CRL folder; true
    // then. A cancelled browser changes nothing.
    bool BrowseCRLCacheDir();

  private:
    QTreeWidgetItem* SelectedRow() const;
    CrlUpdateDialog& UpdateDialog();
    // Slots, one per action. The entries change in the working copy at once; the list is
    // rebuilt from it.
    void CachingSwitched();
    void SelectionChanged();
    void AddClicked();
    void EditClicked();
    void RemoveClicked();
    void OptionPressed();
    void CustomLocationChosen();
    void DefaultLocationChosen();
    void BrowseClicked();

    void RestoreChoice();

    TabHost& host_;
    // One dialog for every entry, owned by the main window; it keeps its values between uses.
    CrlUpdateDialog* frmCRLUpdate_ = nullptr;
    FolderChoice before_;
};

}  // namespace console
