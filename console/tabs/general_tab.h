#pragma once

#include <optional>

#include <QWidget>

#include "console/tabs/settings_page.h"
#include "desktop/cert_identifier.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace console {

class TabHost;

inline constexpr char kNoProxyText[] = "<none>";

// "General": the client switch, the request settings (nonces, PackedCRL, request signing, the
// responder time-out) and the internet proxy, with the version and the maker's notice.
class GeneralTab : public QWidget, public SettingsPage {
  public:
    GeneralTab(TabHost& host, QWidget* parent);

    void ClearSettings() override;
    void LoadSettings() override;
    bool CheckSettings() override;
    void SaveSettings() override;

    // Frame "Client"
    QRadioButton* rbSystemEnabled;
    QRadioButton* rbSystemDisabled;
    // Frame "Settings"
    QCheckBox* cbNonce;
    QCheckBox* cbPackedCRL;
    QCheckBox* cbSignRequests;
    QLineEdit* txtSignCert;
    QPushButton* btnChooseSignCert;
    QLineEdit* txtTimeout;
    // Frame "Internet Proxy"
    QCheckBox* cbProxy;
    QLabel* lblProxyNameLabel;
    QLabel* lblProxyName;
    QLabel* lblProxyUserLabel;
    QLabel* lblProxyUser;
    QPushButton* cmdProxySettings;
    // Beside the frames
    QLabel* picSplash;
    QLabel* lblVersion;
    QLabel* Label2;

    // The request-signing certificate, or none.
    std::optional<desktop::CertIdentifier> signCert;

    // Runs the key-certificate picker; a choice becomes signCert and is shown. False when
    // nothing was chosen.
    bool ChooseSigningCert();
    // "Choose..." and the certificate's box follow the signing switch.
    void ShowSigningState();

    // The proxy frame as the working copy has it.
    void DisplayProxySettings();
    // Runs the proxy dialog; unless it is cancelled, its values go into the working copy and
    // the proxy is on. True when they were written.
    bool EditProxySettings();

  private:
    QWidget* BuildClientFrame();
    QWidget* BuildSettingsFrame();
    QWidget* BuildProxyFrame();
    // "Client Enabled" / "Disable Client", or "Enable Client" / "Client Disabled".
    void ShowClientCaptions(bool enabled);
    // Slots, one per action.
    void ProxyChanged();
    void ProxySettingsClicked();
    void SigningChanged();
    void ChooseSigningCertClicked();
    void PackedCRLChanged(bool packed);
    void TimeoutLeft();

    TabHost& host_;
};

}  // namespace console
