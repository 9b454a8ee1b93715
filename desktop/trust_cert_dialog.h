#pragma once

#include <optional>

#include <QDialog>
#include <QString>

#include "desktop/cert_identifier.h"
#include "desktop/cert_store_picker.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace desktop {

// frmTrustCert, "Add Trusted VA": chooses one certificate, from a file or from a system store.
// One instance serves every choice: the caller shows it modally and afterwards reads the public
// values, which keep their contents from one opening to the next; each opening starts with
// WasCancel true, "OK" disabled and an empty text box.
class frmTrustCert : public QDialog {
  public:
    // `stores` fills the store picker that "Browse Certificate Store..." opens.
    explicit frmTrustCert(frmCertStoreNav::Fill stores, QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* txtIssuerName;
    QPushButton* btnLoadCertFromFile;
    QPushButton* btnLoadCertFromStore;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // True unless the user closed the window with "OK".
    bool WasCancel = true;
    // The choice is SelectedCertFile (true) or SelectedCert (false).
    bool CertIsFile = false;
    std::optional<CertIdentifier> SelectedCert;
    QString SelectedCertFile;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BrowseFiles();
    void BrowseStores();

    frmCertStoreNav::Fill stores_;
};

// The certificate file the user picks in an open dialog owned by `owner`; none when the dialog
// was cancelled or failed.
std::optional<QString> ChooseCertificateFile(QWidget* owner);
// The certificate the user picks in a store picker owned by `owner`; none when nothing was
// chosen.
std::optional<CertIdentifier> ChooseStoreCertificate(const frmCertStoreNav::Fill& stores,
                                                     QWidget* owner);

}  // namespace desktop
