#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "desktop/cert_identifier.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace console {

// The wizard "Assign Issuer-Responder Mapping", which maps a responder URL to an issuer in the
// working copy. Its Save has the owner's lists refilled through `reload`.
using ReloadMappings = std::function<void()>;

// The second step: the responder URL, its test, and the save at a rank. Each instance is one
// opening: rank 1 and an empty URL until the opener says otherwise.
class frmResponderMapping : public QDialog {
  public:
    explicit frmResponderMapping(ReloadMappings reload, QWidget* parent = nullptr);

    // 1 for the first place, -1 for the place after the last responder.
    void SetResponderRank(int32_t rank) { rank_ = rank; }
    void InitWithCert(const desktop::CertIdentifier& cert);
    void InitWithFile(const QString& file);

    QLabel* lbIssuerName;
    QLineEdit* txtResponderURL;
    QPushButton* btnTest;
    QPushButton* btnPrevious;
    QPushButton* btnSave;
    QPushButton* btnCancel;

    // "<- Previous" closed the step.
    bool WentBack() const { return went_back_; }

  private:
    void UrlChanged();
    void TestClicked();
    void SaveClicked();

    ReloadMappings reload_;
    int32_t rank_ = 1;
    std::optional<desktop::CertIdentifier> issuer_cert_;
    QString issuer_file_;
    bool went_back_ = false;
};

// The first step: the issuer certificate, from a file or a system store.
class frmIssuerMapping : public QDialog {
  public:
    explicit frmIssuerMapping(ReloadMappings reload, QWidget* parent = nullptr);

    // Shows the steps modally until the mapping is saved or the wizard cancelled.
    void Run();

    QLineEdit* txtIssuerName;
    QPushButton* btnLoadCertFromFile;
    QPushButton* btnLoadCertFromStore;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    bool CertIsFile = false;
    std::optional<desktop::CertIdentifier> SelectedCert;
    QString SelectedCertFile;

  private:
    void BrowseFiles();
    void BrowseStores();
    void SetBrowsing(bool browsing);

    ReloadMappings reload_;
};

}  // namespace console
