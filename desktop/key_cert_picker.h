#pragma once

#include <functional>
#include <optional>

#include <QDialog>

#include "desktop/cert_identifier.h"
#include "desktop/cert_rows.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace desktop {

// frmPKCertNav, "Select Certificate": the certificates that have a private key. The caller shows
// it modally and afterwards reads SelectedCert (none: nothing was chosen). With no such
// certificate the picker closes and says so in a box owned by its own owner.
class frmPKCertNav : public QDialog {
  public:
    // Runs the program's enumeration of the certificates with a private key. Its callback finds
    // the picker through Filling() and hands it each certificate (AddCertificate). False: there
    // was none.
    using Fill = std::function<bool()>;

    explicit frmPKCertNav(Fill fill, QWidget* parent = nullptr);
    ~frmPKCertNav() override;

    // The picker being filled, while its Fill runs; otherwise none.
    static frmPKCertNav* Filling();

    void AddCertificate(const CertIdentifier& cert);

    QLabel* label;
    QTreeWidget* lvCerts;
    QPushButton* btnSelect;
    QPushButton* btnCancel;
    std::optional<CertIdentifier> SelectedCert;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Rebuild();
    void NoCertificates();
    void RowSelected();

    Fill fill_;
    CertRows rows_;
    bool building_ = false;
};

}  // namespace desktop
