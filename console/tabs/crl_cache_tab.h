#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace console {

class TabHost;

// "CRL Cache": whether CRLs are cached, the CRLs the service keeps current and how often, and
// the folder they are kept in.
class CrlCacheTab : public QWidget {
  public:
    CrlCacheTab(TabHost& host, QWidget* parent);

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

  private:
    TabHost& host_;
};

}  // namespace console
