#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "desktop/cert_identifier.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace probe {

// The window is laid out in twips. A twip is a twelfth of a pixel here rather than the
// fifteenth of the layout's own screens: the desktop's fonts are wider than the ones the layout
// was measured with, and the longest captions would be cut off.
constexpr int TwipsToPixels(int twips) {
    return twips / 12;
}

// What a certificate picker gave back: a file's path, or a certificate of the system stores.
struct ChosenCert {
    bool isFile = false;
    QString file;
    desktop::CertIdentifier cert;
};

// frmRequestor, "Validation Test Tool": an ordered list of certificates sent to the support
// library for one check, and its answer.
class frmRequestor : public QDialog {
  public:
    // Shows the certificate picker modally over `owner` with the caption; none when cancelled.
    using Chooser =
        std::function<std::optional<ChosenCert>(QWidget* owner, const QString& caption)>;

    frmRequestor(QString command_line, Chooser chooser, QWidget* parent = nullptr);

    // The window's load: false when the library refused the start (the window is not shown).
    bool Start();

    // The list's item for a picker's choice, unless the list holds it already (the duplicate box
    // then); "Add" after the picker.
    void AddChosen(const ChosenCert& chosen);

    QLabel* Label1;
    QGroupBox* Frame1;
    QTreeWidget* lbCerts;
    QPushButton* cmdUp;
    QPushButton* cmdDown;
    QPushButton* cmdRemove;
    QPushButton* cmdAdd;
    QGroupBox* frameOptions;
    QCheckBox* cbIssuanceOrder;
    QCheckBox* cbImitateUser;
    QCheckBox* cbSpecifyIssuer;
    QLineEdit* txtIssuer;
    QPushButton* cmdSelectIssuer;
    QGroupBox* frameResponse;
    QPlainTextEdit* txtResponse;
    QPushButton* btnSend;
    QPushButton* btnCancel;

  private:
    void cmdAdd_Click();
    void cmdRemove_Click();
    void Move(int offset);
    void cbSpecifyIssuer_Click();
    void btnSend_Click();
    bool SelectIssuer();
    void ClearResponse();
    void UpdateListButtons();
    void UpdateIssuerControls();
    void UpdateSendButton();
    // The library's text of a certificate.
    static QString Spec(const QTreeWidgetItem& item);
    static QString CertIdSpec(const desktop::CertIdentifier& cert);

    QString command_line_;
    Chooser chooser_;
    bool issuerIsFile = false;
    QString issuerFile;
    desktop::CertIdentifier issuerCert;
};

}  // namespace probe
