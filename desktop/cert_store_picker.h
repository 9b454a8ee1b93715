#pragma once

#include <functional>
#include <optional>

#include <QDialog>

#include "desktop/cert_identifier.h"
#include "desktop/cert_rows.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace desktop {

// frmCertStoreNav, "Select Certificate": the system certificate stores as a tree with their
// certificates. The caller shows it modally and afterwards reads SelectedCert (none: nothing was
// chosen).
class frmCertStoreNav : public QDialog {
  public:
    // Runs the program's enumeration of the system stores. Its callbacks, plain functions of the
    // program, find the picker through Filling() and hand it each store (AddCertStore) and each
    // certificate of that store (AddCertificate).
    using Fill = std::function<void()>;

    explicit frmCertStoreNav(Fill fill, QWidget* parent = nullptr);
    ~frmCertStoreNav() override;

    // The picker being filled, while its Fill runs; otherwise none.
    static frmCertStoreNav* Filling();

    void AddCertStore(const QString& name);
    // Dropped when no store of the tree has the certificate's store name.
    void AddCertificate(const CertIdentifier& cert);

    QLabel* label;
    QTreeWidget* tvCertStores;
    QPushButton* btnSelect;
    QPushButton* btnCancel;
    QTreeWidgetItem* rootNode = nullptr;
    std::optional<CertIdentifier> SelectedCert;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Rebuild();
    void NodeSelected();

    Fill fill_;
    CertRows rows_;
    // Building shows no window of its own, but a library may raise a box while it enumerates.
    bool building_ = false;
};

}  // namespace desktop
