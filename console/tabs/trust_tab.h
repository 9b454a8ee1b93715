#pragma once

#include <memory>

#include <QWidget>

#include "console/tabs/settings_page.h"
#include "desktop/cert_identifier.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace desktop {
class frmTrustCert;
}

namespace console {

class TabHost;

// "Trust": the explicitly trusted validation authorities, what to do with responders that are
// not trusted, and how unknown answers count.
class TrustTab : public QWidget, public SettingsPage {
  public:
    TrustTab(TabHost& host, QWidget* parent);
    ~TrustTab() override;

    void ClearSettings() override;
    void LoadSettings() override;
    void SaveSettings() override;

    // Frame3, "Explicitly Trusted VAs"
    QGroupBox* Frame3;
    QLabel* Label8;
    QTreeWidget* lbTrustedCerts;
    QPushButton* btnTrustedCertAdd;
    QPushButton* btnTrustedCertRemove;
    // Responders without the no-check extension
    QRadioButton* rbUntrustedReject;
    QRadioButton* rbUntrustedAccept;
    QRadioButton* rbUntrustedVerify;
    // Frame "Unknown Responses"
    QRadioButton* rbTreatUnknownAsError;
    QRadioButton* rbTreatUnknownAsUnknown;

    // Empties the list and disables "Remove".
    void ClearTrustedCerts();
    // Refills the list from the working copy.
    void ReloadTrustedCerts();
    // One trusted certificate, from the enumeration. Rows are keyed by their position, which is
    // the certificate's position in the working copy's list.
    void AddTrustedCert(const desktop::CertIdentifier& cert);

    // "Add Trusted VA": made at the first addition and kept for every later one.
    std::unique_ptr<desktop::frmTrustCert> trustCert;

  private:
    // Slots, one per action.
    void RowClicked();
    void AddClicked();
    void RemoveClicked();

    QWidget* BuildTrustedFrame();
    QWidget* BuildUntrustedFrame();
    QWidget* BuildUnknownFrame();

    TabHost& host_;
};

}  // namespace console
